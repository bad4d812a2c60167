#pragma once

// The set-up and tear-down shared by the tests that run the real app against the loopback
// transcription server.
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxKeychain.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "support/Await.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestPlatform.h"

#include <QFile>
#include <QProcess>
#include <memory>

namespace tolvane::test::e2e {

// A transcription answer with timed words.
inline constexpr const char* kTimedHelloAnswer = R"({"task":"transcribe","language":"english","duration":1.4,"text":"Hello from tolvane.",
    "segments":[{"id":0,"start":0.0,"end":1.4,"text":" Hello from tolvane.","words":[
    {"word":" Hello","start":0.0,"end":0.42},{"word":" from","start":0.42,"end":0.7},
    {"word":" tolvane.","start":0.7,"end":1.4}]}]})";

// The app reads the same files as the test (HOME and the XDG folders are inherited): fresh stored
// settings, the real keyring holding a dummy server key, and the server engine pointed at the
// loopback server.
inline void useLoopbackServerApp(Platform& platform, const LoopbackHttpServer& server)
{
    QFile::remove(UserDefaults::standardFilePath());
    platform.defaults = std::make_shared<UserDefaults>(UserDefaults::standardFilePath(), QStringList {});
    platform.keychain = std::make_shared<LinuxKeychain>();
    awaitTask(writeKeychainString(QStringLiteral("sk-e2e-dummy"), QString::fromLatin1(kOpenAIAPIKeyAccount)));
    UserDefaults& d = *platform.defaults;
    d.set("speech.engine", "openAICompatible");
    d.set("speech.openai.baseURL", server.baseUrl());
    d.set("speech.openai.model", "whisper-1");
}

// Fresh stored settings with onboarding finished and the server engine pointed at a port nothing
// listens on: the app prepares no model at launch and, unless a session ends, asks nothing.
inline UserDefaults& useQuietApp(Platform& platform)
{
    QFile::remove(UserDefaults::standardFilePath());
    platform.defaults = std::make_shared<UserDefaults>(UserDefaults::standardFilePath(), QStringList {});
    UserDefaults& d = *platform.defaults;
    d.set("onboarding.finished", true);
    d.set("speech.engine", "openAICompatible");
    d.set("speech.openai.baseURL", "http://127.0.0.1:9");
    return d;
}

// Ends the app if it still runs: asked first, killed after 10 s.
inline void endApp(QProcess& app)
{
    if (app.state() == QProcess::NotRunning)
        return;
    app.terminate();
    if (!app.waitForFinished(10000))
        app.kill();
}

} // namespace tolvane::test::e2e
