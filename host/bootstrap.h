#pragma once
namespace kst {
// The built-in start-up script: defines load and include, then includes
// scripts/autorun.js (archive first, then disk).
extern const char kBootstrapScript[];
}
