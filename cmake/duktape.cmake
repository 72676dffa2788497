# Duktape is compiled from Debian's duktape-dev source into the host, with
# our configuration written into a copy of duk_config.h in the build tree.
set(DUK_SRC_DIR /usr/share/duktape)
if(NOT EXISTS ${DUK_SRC_DIR}/duktape.c)
  message(FATAL_ERROR "duktape-dev is not installed (run: make deps)")
endif()
set(DUK_GEN_DIR ${CMAKE_BINARY_DIR}/duktape)
file(MAKE_DIRECTORY ${DUK_GEN_DIR})
file(READ ${DUK_SRC_DIR}/duk_config.h DUK_CONFIG_TEXT)
set(DUK_OVERRIDES "/* kestun configuration */
#define DUK_USE_FASTINT
#define DUK_USE_CPP_EXCEPTIONS
#define DUK_USE_JSON_STRINGIFY_FASTPATH
/* Natives keep every value they make on the stack until they return, so a
   large result (rows, a walk) is bounded by memory, not by the default
   million entries. */
#undef DUK_USE_VALSTACK_LIMIT
#define DUK_USE_VALSTACK_LIMIT 0x10000000L
#if defined(__cplusplus)
extern \"C\" int kst_native_stack_check(void);
#else
extern int kst_native_stack_check(void);
#endif
#define DUK_USE_NATIVE_STACK_CHECK() kst_native_stack_check()
")
string(REPLACE "/* __OVERRIDE_DEFINES__ */" "${DUK_OVERRIDES}" DUK_CONFIG_TEXT "${DUK_CONFIG_TEXT}")
file(WRITE ${DUK_GEN_DIR}/duk_config.h.new "${DUK_CONFIG_TEXT}")
configure_file(${DUK_GEN_DIR}/duk_config.h.new ${DUK_GEN_DIR}/duk_config.h COPYONLY)
configure_file(${DUK_SRC_DIR}/duktape.h ${DUK_GEN_DIR}/duktape.h COPYONLY)
configure_file(${DUK_SRC_DIR}/duktape.c ${DUK_GEN_DIR}/duktape.cpp COPYONLY)

add_library(duktape STATIC ${DUK_GEN_DIR}/duktape.cpp)
target_include_directories(duktape PUBLIC ${DUK_GEN_DIR})
# Third-party source: keep our warning flags off it.
target_compile_options(duktape PRIVATE -w -O2)
set_target_properties(duktape PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Headers only, for extension modules: they reach the engine through the
# host API table and never link Duktape themselves.
add_library(duktape_headers INTERFACE)
target_include_directories(duktape_headers INTERFACE ${DUK_GEN_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/host
  ${CMAKE_SOURCE_DIR}/modules)
