#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "CKXHostSettings.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXUtil.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXReceivingServer.h"
#include "Support/CKXScrambledFiles.h"
#include "Support/CKXTestEnvironment.h"

namespace fs = boost::filesystem;

namespace
{
bool EndsWith(std::string const& text, std::string const& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A write that was under way when the process died: an archive being packed or the temporary file of an atomic
// replace. Such files are never read as stored files; the next pass removes them.
bool IsUnfinishedWrite(std::string const& name)
{
    if (EndsWith(name, ".part"))
        return true;
    if (name.size() < 8 || name[name.size() - 7] != '.')
        return false;
    return std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// A numbered transcript: "{GUID}-<number>.kxt" or with the crash mark "C".
bool IsNumberedTranscript(std::string const& name)
{
    std::string::size_type const dash = name.rfind("}-");
    return EndsWith(name, ".kxt") && dash != std::string::npos && dash + 2 < name.size() &&
           std::isdigit(static_cast<unsigned char>(name[dash + 2])) != 0;
}

std::vector<std::string> FilesBelow(std::string const& root)
{
    std::vector<std::string> files;
    boost::system::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
    {
        if (fs::is_regular_file(it->symlink_status()))
            files.push_back(it->path().string());
    }
    return files;
}

bool ParsesAsXML(std::string const& text)
{
    TiXmlDocument document;
    document.Parse(text.c_str());
    return !document.Error() && document.RootElement() != nullptr;
}

// Every container file must read to its end with a reader that shares no code with the writer.
bool ReadsWholeWithAnIndependentReader(std::string const& path)
{
    std::string output;
    return CKXChildProcess::Run({"/usr/bin/python3", "-c",
                                 "import sys, avro.datafile, avro.io\n"
                                 "with open(sys.argv[1], 'rb') as f:\n"
                                 "    print(sum(1 for _ in avro.datafile.DataFileReader(f, avro.io.DatumReader())))\n",
                                 path},
                                output) == 0;
}

// The settings a user who consented to both channels has, with passes and uploads every second and transcripts
// cut small, so that a session writes and sends files while it runs.
void PrepareHost(std::string const& server)
{
    CKXHostSettings::Prepare(true, true, true);
    CKXRuntimeConfig::SetZIBPath(nullptr);
    CKXRuntimeConfig::s_mode = LX4_MODE_RELEASE;
    CKXStaticConfig& settings = *CKXConfigManager::GetInstance()->GetStaticConfig();
    settings.SetValue(NKXConsts::CONFIG_RECEIVING_HOST, std::wstring(server.begin(), server.end()).c_str(), true);
    settings.SetValue(NKXConsts::CONFIG_LAST_SEND_TIMESTAMP, 1LL, true);
    settings.SetValue(NKXConsts::CONFIG_COMM_WAIT_TIME, 1000LL, true);
    settings.SetValue(NKXConsts::CONFIG_SERIALIZATION_SLEEP_TIME, 1000LL, true);
    settings.SetValue(NKXConsts::CONFIG_MAX_TRANSCRIPT_FILE_SIZE, 6000LL, true);
    CKXConfigManager::ReleaseInstance();
    CKXLogManager::FreeInstance();
}

// The crash host with its standard output in a file.
pid_t StartHost(std::string const& output, std::vector<std::string> const& arguments)
{
    return CKXChildProcess::Start(
        [&]
        {
            int const fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
                return 126;
            std::vector<char*> argv{const_cast<char*>(LX4_CRASH_HOST)};
            for (std::string const& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(LX4_CRASH_HOST, argv.data());
            return 127;
        });
}

// Polls until done answers true; false after a minute, which only a hang takes.
bool WaitUntil(std::function<bool()> const& done)
{
    for (int i = 0; i < 12000; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct KillPoint
{
    char const* name;
    // Where to wait: in the host's output or in the library's log, for this text.
    bool inLog;
    char const* text;
    // How the server answers the uploads of the killed session.
    char const* scenario;
    // Whether what is left after the text may take less time than the kill takes to land, so that the host may
    // have ended on its own: what it leaves must then be whole just the same.
    bool mayEndFirst;
};

class CKXCrashSafetyTest : public ::testing::Test
{
protected:
    // Checks that everything the library keeps reads whole: the settings stores, the records, the preference
    // stores, the transcripts (unscrambled) and the analytics logs.
    void ExpectEveryStoredFileWhole(CKXTestEnvironment const& environment) const
    {
        for (std::string const& root : {environment.UserAppSupport(), environment.LocalAppSupport(),
                                        environment.UserPreferences(), environment.HostPreferences()})
        {
            for (std::string const& path : FilesBelow(root))
            {
                std::string const name = fs::path(path).filename().string();
                if (IsUnfinishedWrite(name) || name.rfind("LX4Log", 0) == 0)
                    continue;
                bool whole = true;
                if (EndsWith(name, ".lx4") || EndsWith(name, ".xml"))
                    whole = ParsesAsXML(ReadWholeFile(path));
                else if (EndsWith(name, "-si.kxt"))
                    whole = ParsesAsXML(ReadUnscrambledFile(path, CKXUtil::SI_FILE_XOR_MASK_DATA));
                else if (EndsWith(name, ".kxt"))
                    whole = ParsesAsXML(ReadUnscrambledFile(path, CKXUtil::TRANSCRIPT_XOR_MASK_DATA));
                else if (EndsWith(name, ".avro"))
                    whole = ReadsWholeWithAnIndependentReader(path);
                EXPECT_TRUE(whole) << path;
            }
        }
    }

    // The entries of the payloads the server accepted that are not in before; listings already read are kept.
    static std::set<std::string> EntriesOfNewUploads(CKXReceivingServer const& server, std::string const& folder,
                                                     std::vector<std::string> const& before,
                                                     std::map<std::string, std::vector<std::string>>& listings)
    {
        std::set<std::string> entries;
        for (std::string const& upload : server.Uploads())
        {
            if (std::find(before.begin(), before.end(), upload) != before.end())
                continue;
            if (listings.count(upload) == 0)
            {
                std::string listing;
                std::string path = folder;
                path.append("/uploads/").append(upload);
                if (CKXChildProcess::Run({"unzip", "-Z1", path}, listing) != 0)
                    continue;
                std::istringstream lines(listing);
                for (std::string line; std::getline(lines, line);)
                    listings[upload].push_back(line);
            }
            entries.insert(listings[upload].begin(), listings[upload].end());
        }
        return entries;
    }

    CKXTestEnvironment m_environment;
};
} // namespace

TEST_F(CKXCrashSafetyTest, AHostKilledAnywhereLeavesWholeFilesThatTheNextSessionUploads)
{
    KillPoint const points[] = {
        {"while starting", true, "CKXAvroLogManager: JVO is enabled.", "{}", false},
        {"at its first waypoints", false, "reported 1\n", "{}", false},
        {"mid-session", false, "reported 40\n", "{}", false},
        {"inside a pass", true, "Time to serialize.", "{}", false},
        {"during an upload", true, "Sending to Server", R"({"upload": {"delay": 2}})", false},
        {"late in the session", false, "reported 150\n", "{}", false},
        {"during the stop", true, "CKXTranscriptManager::~CKXTranscriptManager", "{}", true},
    };
    for (KillPoint const& point : points)
    {
        SCOPED_TRACE(point.name);
        CKXTestEnvironment environment;
        std::string const serverFolder = environment.Root() + "/server";
        CKXReceivingServer server(serverFolder, false);
        server.SetScenario(point.scenario);
        PrepareHost(server.URL(""));
        std::string const log = CKXHostSettings::LogFile();
        std::string const transcripts = CKXHostSettings::TranscriptFolder();

        std::string const output = environment.Root() + "/killed.out";
        pid_t const killed = StartHost(output, {"200"});
        bool exited = false;
        bool const reached = WaitUntil(
            [&]
            {
                int status = 0;
                if (::waitpid(killed, &status, WNOHANG) == killed)
                    exited = true;
                return exited || ReadWholeFile(point.inLog ? log : output).find(point.text) != std::string::npos;
            });
        EXPECT_TRUE(reached) << "the host hung";
        if (!exited)
        {
            ::kill(killed, SIGKILL);
            int const status = CKXChildProcess::Wait(killed);
            if (!(point.mayEndFirst && status == 0))
            {
                EXPECT_EQ(status, 128 + SIGKILL);
            }
        }
        std::vector<std::string> const uploadedBefore = server.Uploads();
        server.SetScenario("{}");

        ExpectEveryStoredFileWhole(environment);
        std::set<std::string> written;
        for (std::string const& path : FilesBelow(transcripts))
        {
            std::string const name = fs::path(path).filename().string();
            if (IsNumberedTranscript(name))
                written.insert(name);
        }

        // The next session sends what the killed one left.
        std::string const go = environment.Root() + "/go";
        pid_t const next = StartHost(environment.Root() + "/next.out", {"1", go});
        std::map<std::string, std::vector<std::string>> listings;
        bool const uploaded = WaitUntil(
            [&]
            {
                std::set<std::string> const sent = EntriesOfNewUploads(server, serverFolder, uploadedBefore, listings);
                return std::includes(sent.begin(), sent.end(), written.begin(), written.end());
            });
        std::ofstream(go).put('1');
        EXPECT_EQ(CKXChildProcess::Wait(next), 0);
        EXPECT_TRUE(uploaded) << written.size() << " transcripts left unsent";
        ExpectEveryStoredFileWhole(environment);
    }
}
