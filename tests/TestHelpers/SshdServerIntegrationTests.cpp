// The shared fixtures must themselves work, or every test built on them tells nothing.
#include "Common/TestSupport.h"

#include <gtest/gtest.h>

using namespace tavik::test;

TEST(SshdServerFixture, AcceptsEveryGeneratedClientKeyWithOpenSsh)
{
    SshdServer server;
    for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
        // The command uses both output streams and an unusual exit code, so a pass shows that each
        // comes back through ssh. A failure of ssh itself would give 255 instead of 3.
        ProcessResult r = server.runSsh(type, "echo ok; echo err >&2; exit 3");
        EXPECT_EQ(r.exitCode, 3) << type << ": " << r.err << server.logText();
        EXPECT_EQ(r.out, "ok\n") << type;
        // Searched, not compared whole, because ssh may add lines of its own to standard error.
        EXPECT_NE(r.err.find("err"), std::string::npos) << type;
    }
}

TEST(SshdServerFixture, ExtraConfigAndBannerReachTheServer)
{
    SshdOptions options;
    options.hostKeyTypes = {"ecdsa384"};
    options.clientKeyTypes = {"ed25519"};
    options.extraConfig = {"Ciphers aes256-ctr", "MACs hmac-sha2-256"};
    options.banner = "welcome to the test host\n";
    SshdServer server(options);
    // The client prints the banner to standard error only at a log level of INFO or higher.
    ProcessResult ok = server.runSsh("ed25519", "true", {"-o", "LogLevel=INFO"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_NE(ok.err.find("welcome to the test host"), std::string::npos) << ok.err;
    // The server accepts only aes256-ctr and the client offers only aes128-gcm, so they share no
    // cipher and the connection fails.
    ProcessResult refused = server.runSsh("ed25519", "true", {"-c", "aes128-gcm@openssh.com"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(server.knownHostsText().find("ecdsa-sha2-nistp384"), std::string::npos);
}

TEST(ProcessHelpers, RunProcessFeedsInputAndReportsSignals)
{
    ProcessOptions withInput;
    // More than a pipe usually holds, so the input must be fed while the child is reading.
    withInput.input = std::string(200000, 'x');
    ProcessResult cat = runProcess({"sh", "-c", "wc -c"}, withInput);
    EXPECT_EQ(cat.exitCode, 0);
    EXPECT_EQ(std::stoi(cat.out), 200000);

    // A child that quits without reading its input (ssh giving up on a session) ends as itself;
    // the input it left is no signal to the test.
    ProcessResult quitter = runProcess({"sh", "-c", "exec 0<&-; echo gone"}, withInput);
    EXPECT_EQ(quitter.exitCode, 0);
    EXPECT_EQ(quitter.out, "gone\n");

    ProcessResult killed = runProcess({"sh", "-c", "kill -TERM $$"});
    // $$ is the shell's own process, so SIGTERM, number 15, ends it and is reported as 143.
    EXPECT_EQ(killed.exitCode, 128 + 15);

    ProcessOptions env;
    env.env["TAVIK_PROBE"] = "value with spaces";
    TempDir cwd;
    env.cwd = cwd.path();
    ProcessResult e = runProcess({"sh", "-c", "printf '%s|%s' \"$TAVIK_PROBE\" \"$(pwd)\""}, env);
    // The paths are compared as text, so path() must have the form that pwd prints.
    EXPECT_EQ(e.out, "value with spaces|" + cwd.path());
}

TEST(ProcessHelpers, TempDirIsRemovedEvenWithReadOnlyFolders)
{
    std::string path;
    {
        // The inner scope runs the destructor before the check. Mode 500 takes away write
        // permission, which an ordinary user needs to delete what the folders hold.
        TempDir dir;
        path = dir.path();
        ProcessOptions in;
        in.cwd = dir.path();
        runProcess({"sh", "-c", "mkdir -p a/b && touch a/b/f && chmod 500 a/b a"}, in);
    }
    EXPECT_NE(runProcess({"test", "-e", path}).exitCode, 0);
}
