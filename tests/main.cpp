// Test entry point shared by every test executable: records the main thread
// (the scratch arena and other main-thread-only services depend on it) and runs
// GoogleTest.
#include <gtest/gtest.h>

#include "Common/TestSupport.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    Nimbo::Testing::OnTestProcessStart();
    return RUN_ALL_TESTS();
}
