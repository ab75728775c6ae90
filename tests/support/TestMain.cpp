/*
 * Runs the GoogleTest suites after giving the engine's file utilities the app's name.
 */
#include <gtest/gtest.h>

#include "app/AppName.h"
#include "engine/platform/FileUtils.h"

int main(int argc, char** argv) {
    engine::FileUtils::getInstance()->setAppName(kAppName);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
