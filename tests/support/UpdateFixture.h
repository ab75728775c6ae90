#pragma once
// A content update against an in-process update server, driven frame by frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DevServer.h"
#include "support/TempDir.h"

struct Progress {
    std::string step, detail;
    int code;  // -1 when the notification has none
    bool hasStep, hasDetail;
};

// No Java part in the tests: the copy of packaged assets completes as soon as it is asked for.
void completeAssetCopy();

class UpdateFixture : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Starts the server over `serverRoot` with the options as they are now.
    void startServer();
    // Runs one update to its final notification (bounded by wall time); returns the code.
    int runUpdate();
    std::string contentFolder() const;
    std::string contentFile(const std::string& name) const;
    bool requested(const std::string& line) const;
    std::vector<std::string> steps() const;

    testsupport::TempDir home, serverRoot;
    devserver::Options options;
    std::unique_ptr<devserver::DevServer> server;
    std::vector<Progress> progress;
};
