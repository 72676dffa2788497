// A shared library without initModule.
extern "C" int notAModule() { return 1; }
