/*
 * Registers a global test environment that sends the library's trace to stderr when OMVL_TRACE is
 * set.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "compat/omvl/omvl_fs.h"
namespace {
void Tr(void*, int, const char* f, va_list a) { vfprintf(stderr, f, a); }
struct Env : ::testing::Environment { void SetUp() override { if (getenv("OMVL_TRACE")) OMVL::InitOmvlTrace(Tr, 0); } };
auto* e = ::testing::AddGlobalTestEnvironment(new Env);
}
