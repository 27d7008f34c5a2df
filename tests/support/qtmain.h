#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <memory>

// Runs the tests inside a Qt application of type App, made only when tests run (listing the
// tests needs no application, and a GUI one would need a screen).
template <class App> int runTestsWithApplication(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    struct ApplicationEnvironment : ::testing::Environment
    {
        ApplicationEnvironment(int &argc, char **argv)
            : argc(argc)
            , argv(argv)
        {}
        void SetUp() override
        {
            // Where no session set a runtime folder, Qt would make one in the real /tmp.
            if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
                qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
            app = std::make_unique<App>(argc, argv);
        }
        void TearDown() override { app.reset(); }
        int &argc;
        char **argv;
        QTemporaryDir runtime;
        std::unique_ptr<App> app;
    };
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment(argc, argv));
    return RUN_ALL_TESTS();
}
