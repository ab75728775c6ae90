// One port, one server: a second one is refused instead of sharing the port and answering
// every other request.
#include <gtest/gtest.h>

#include "DevServer.h"

namespace {

TEST(DevServerPort, ABusyPortIsRefusedAndFreedOnStop) {
    devserver::Options o;
    o.port = 0;
    o.keepAliveSeconds = 0;
    devserver::DevServer first(o);
    const int port = first.startInBackground();
    ASSERT_GT(port, 0);
    o.port = port;
    {
        devserver::DevServer second(o);
        EXPECT_EQ(second.bind(), -1);
    }
    first.stop();
    // Gone: the port can be had again at once.
    devserver::DevServer third(o);
    EXPECT_EQ(third.bind(), port);
}

} // namespace
