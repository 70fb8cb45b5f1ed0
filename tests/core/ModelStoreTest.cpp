/*
 * Fetches a five-byte body from a local HTTP server on a second thread and checks the file
 * written.
 */
#include "LocalHttpServer.h"
#include "ModelStore.h"
#include "QuorinError.h"
#include "TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>
#include <thread>

TEST(ModelStoreFetch, Experiment)
{
    ensureCoreApplication();
    TestEnv env;
    LocalHttpServer server;
    server.serve("GET", "/a", {200, "hello", {}});
    const QString dest = env.path() + "/a.txt";
    std::string failure;
    std::thread t([&] {
        // An exception leaving the thread would end the process, so its text is kept for the check
        // after join.
        try {
            ModelStore::fetch(server.url("/a"), dest, "a.txt", std::nullopt, {});
        } catch (const std::exception& e) { failure = e.what(); }
    });
    t.join();
    EXPECT_EQ(failure, "");
    QFile f(dest);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "hello");
}
