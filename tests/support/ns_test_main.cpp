#include <gtest/gtest.h>

#include "private_mount_ns.h"

// Each test process gets its own mount namespace before gtest (or anything else) starts a thread.
int main(int argc, char** argv) {
  kestry::testing::EnterPrivateMountNamespace();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
