// Loads the built libdorvel.so by hand, as a program that does not link it
// would: it loads alone with every symbol bound at once (RTLD_NOW), and its
// hook variables are found by their plain names, null at load and written by
// the setter.
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

typedef void* (*AllocHook)(unsigned int);
typedef void (*FreeHook)(void*);
typedef void (*SetHooks)(AllocHook, FreeHook);

void* SomeAlloc(unsigned int) { return nullptr; }
void SomeFree(void*) {}

TEST(DorvelLoad, LoadsAloneAndShowsItsHooksByName) {
  void* lib = dlopen(DORVEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();

  auto* alloc = static_cast<AllocHook*>(dlsym(lib, "libdorvel_alloc"));
  auto* release = static_cast<FreeHook*>(dlsym(lib, "libdorvel_free"));
  ASSERT_NE(alloc, nullptr) << dlerror();
  ASSERT_NE(release, nullptr) << dlerror();
  EXPECT_EQ(*alloc, nullptr);
  EXPECT_EQ(*release, nullptr);

  // The setter keeps its C++ name; its mangled form names the parameter list.
  auto set = reinterpret_cast<SetHooks>(dlsym(lib, "_Z28libdorvel_set_alloc_and_freePFPvjEPFvS_E"));
  ASSERT_NE(set, nullptr) << dlerror();
  set(SomeAlloc, SomeFree);
  EXPECT_EQ(*alloc, &SomeAlloc);
  EXPECT_EQ(*release, &SomeFree);

  EXPECT_EQ(dlclose(lib), 0);
}

}  // namespace
