/*
 * Checks how log entries are rendered as text and what the terminal and file sinks write. Entries
 * are built by hand or sent through the global log, then read back from a pseudo-terminal, a pipe
 * or a temporary file. Colours and the progress line depend on the kind of stream and on the
 * NO_COLOR variable, so the terminal tests set or unset it before building a sink. In each case
 * the writing end is finished with before the output is read.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "velk/log/Log.h"
#include "velk/testing/TempDir.h"

namespace {

using velk::log::Level;
using velk::log::Line;

// Whether `text` starts with a wall time "HH:MM:SS.mmm" (digits where the pattern has 9).
bool StartsWithClock(const std::string& text) {
    // A 9 accepts any digit and every other character must match itself. The pattern is 13
    // characters long with its trailing space, which is why other checks skip 13 characters to get
    // past the clock.
    const std::string pattern = "99:99:99.999 ";
    if (text.size() < pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
    }
    return true;
}

// An SDK entry as the formatter builds it: rich-text header, then the message.
Line SdkLine(std::string message, Level level = Level::Info) {
    Line line;
    line.level = level;
    const std::string tag = "<b><color=blue>[VeLK-SDK]</color> </b>";
    const std::string header = tag + "<i><color=grey>(VelkHostBridge)</color></i>: ";
    line.text = header + message;
    // Both values are lengths from the start of the text: markup covers the whole header,
    // tagMarkup just its first part. What follows the header is message text, whose tags are not
    // interpreted.
    line.markup = header.size();
    line.tagMarkup = tag.size();
    line.source = "VeLK-SDK";
    line.frameTime = 1.5;
    line.wallTime = std::chrono::system_clock::now();
    return line;
}

std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        // Zero and errors both end the loop. On Linux, reading a pseudo-terminal's master fails
        // with an error once the slave side is closed, instead of returning zero.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// A stream whose far end is a pseudo-terminal, so the sink sees a terminal.
struct Pty {
    // The stream takes over the slave descriptor through fdopen, so closing the stream closes the
    // slave as well and only the master is closed by hand.
    int master = -1, slave = -1;
    std::FILE* stream = nullptr;
    Pty() {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        stream = fdopen(slave, "w");
    }
    ~Pty() {
        if (stream) std::fclose(stream);
        if (master >= 0) ::close(master);
    }
    // Call once, after the last write. Closing the slave is what lets ReadAll come to an end, and
    // the null stream keeps the destructor from closing it twice. Nothing reads the master before
    // this, so the output must fit in the terminal's buffer.
    std::string Drain() {
        std::fflush(stream);
        std::fclose(stream);
        stream = nullptr;
        return ReadAll(master);
    }
};

TEST(LogTest, LinesRenderPlainOrWithColoursOnOneLine) {
    // The message holds a newline, a carriage return, an escape byte and a tab. The first three
    // must come out as visible text, or one entry could break into several lines or steer the
    // terminal; the tab passes through.
    Line line = SdkLine("first\nsecond\r\x1b[2Jthird\tcol");
    const std::string plain = velk::log::Render(line, false);
    // Wall time, frame time, level, the header without its markup, the message escaped.
    EXPECT_TRUE(StartsWithClock(plain)) << plain;
    // Offset 13 is the first character after the clock, and "t=1.500 info" is 12 characters long.
    EXPECT_EQ(plain.compare(13, 12, "t=1.500 info"), 0) << plain;
    EXPECT_NE(plain.find("info  [VeLK-SDK] (VelkHostBridge): first\\nsecond\\r\\x1b[2Jthird\tcol"),
              std::string::npos)
        << plain;
    EXPECT_EQ(plain.find('\n'), std::string::npos);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    EXPECT_EQ(plain.find('<'), std::string::npos);

    const std::string ansi = velk::log::Render(line, true);
    EXPECT_NE(ansi.find("\x1b[0;1;94m[VeLK-SDK]"), std::string::npos) << ansi;  // bold blue tag
    EXPECT_NE(ansi.find("\x1b[0;3;90m(VelkHostBridge)"), std::string::npos) << ansi;
    EXPECT_EQ(ansi.find('<'), std::string::npos);
    EXPECT_EQ(ansi.find('\n'), std::string::npos);
    // Only the header is markup: the same tags inside the message are text.
    Line body = SdkLine("<b>not bold</b>");
    EXPECT_NE(velk::log::Render(body, true).find("<b>not bold</b>"), std::string::npos);

    // An engine entry names its source; without a frame loop the frame time is "-".
    Line engine;
    engine.level = Level::Warning;
    engine.text = "disk full";
    engine.wallTime = std::chrono::system_clock::now();
    EXPECT_NE(velk::log::Render(engine, false).find(" t=- warn  [engine] disk full"),
              std::string::npos)
        << velk::log::Render(engine, false);
}

TEST(LogTest, TerminalSinkPicksColoursByTerminalAndNoColor) {
    struct Case {
        bool terminal;
        const char* noColor;  // nullptr: unset
        bool ansi;
    };
    // An empty NO_COLOR counts as unset, so the third row keeps its colours. A pipe gets none even
    // with the variable unset.
    const Case cases[] = {
        {true, nullptr, true}, {true, "1", false}, {true, "", true}, {false, nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.terminal ? "terminal" : "pipe") +
                     " NO_COLOR=" + (c.noColor ? c.noColor : "(unset)"));
        if (c.noColor)
            ::setenv("NO_COLOR", c.noColor, 1);
        else
            ::unsetenv("NO_COLOR");
        std::string out;
        if (c.terminal) {
            Pty pty;
            velk::log::TerminalSink sink(pty.stream);
            EXPECT_EQ(sink.ansi(), c.ansi);
            sink.Write(SdkLine("hello"));
            out = pty.Drain();
        } else {
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            std::FILE* w = fdopen(fds[1], "w");
            {
                velk::log::TerminalSink sink(w);
                EXPECT_EQ(sink.ansi(), c.ansi);
                sink.Write(SdkLine("hello"));
                // Progress never reaches a pipe.
                sink.OnProgress(
                    {{"downloading avatar", 10, 100, velk::log::Progress::Unit::Bytes}});
            }
            // The sink's scope has ended before its stream is closed. Closing this last write end
            // is what gives ReadAll its end of file.
            std::fclose(w);
            out = ReadAll(fds[0]);
            ::close(fds[0]);
        }
        // No progress is reported in the terminal rows, so an escape byte there can only come from
        // colours.
        EXPECT_EQ(out.find('\x1b') != std::string::npos, c.ansi) << out;
        EXPECT_NE(out.find("hello"), std::string::npos);
        EXPECT_EQ(out.find("downloading"), std::string::npos);
    }
    ::unsetenv("NO_COLOR");
}

TEST(LogTest, ProgressLineOnATerminalMakesWayForEntriesAndIsClearedWhenDone) {
    ::unsetenv("NO_COLOR");
    Pty pty;
    velk::log::TerminalSink sink(pty.stream);
    using Unit = velk::log::Progress::Unit;
    // The byte unit is scaled for display: 512 * 1024 of 2 * 1024 * 1024 shows as "512 KB of 2.0
    // MB".
    sink.OnProgress({{"downloading avatar", 512 * 1024, 2 * 1024 * 1024, Unit::Bytes}});
    sink.Write(SdkLine("an entry"));
    sink.OnProgress({{"encoding GIF", 12, 48, Unit::Frames}});
    // Each call passes the full list of running tasks, so an empty list means that nothing is
    // running and the line must go.
    sink.OnProgress({});
    const std::string out = pty.Drain();
    const size_t first = out.find("downloading avatar 512 KB of 2.0 MB");
    ASSERT_NE(first, std::string::npos) << out;
    // The entry clears the progress line, is written, and the progress line comes back.
    const size_t entry = out.find("an entry");
    ASSERT_NE(entry, std::string::npos);
    // A carriage return and an erase to the end of the line. It is searched from the first
    // progress text onward and must precede the entry, or the entry would be written over leftover
    // progress.
    EXPECT_NE(out.find("\r\x1b[K", first), std::string::npos);
    EXPECT_LT(out.find("\r\x1b[K", first), entry);
    // Searching from the entry onward skips the first drawing, so a match proves that the line was
    // drawn again.
    EXPECT_NE(out.find("downloading avatar 512 KB of 2.0 MB", entry), std::string::npos);
    EXPECT_NE(out.find("encoding GIF 12 of 48 frames"), std::string::npos);
    // Done: the line is cleared and nothing follows.
    EXPECT_EQ(out.substr(out.size() - 4), "\r\x1b[K") << out;
}

TEST(LogTest, FileGetsPlainLinesAndNoProgressAndLevelsFilter) {
    const velk::testing::TempDir dir("velk-log");
    const auto path = dir.path() / "velk.log";
    velk::log::ScopedCapture quiet;
    const int id = velk::log::AddSink(std::make_shared<velk::log::FileSink>(path.string()));
    ::setenv("NO_COLOR", "", 1);
    // Both lengths are 38, the size of the tag with its markup. The header here is the tag alone,
    // so "{NoClass}: a" already belongs to the message.
    velk::log::Write(Level::Info, "<b><color=aqua>[VeLK-API]</color> </b>{NoClass}: a\nb", 38, 38,
                     "VeLK-API");
    velk::log::ReportProgress("generating avatar", 40, 100);
    // Below the minimum level in force here, so it must not reach the file. The same call inside
    // the next block does, because the level is lowered until that block ends.
    velk::log::Debug("hidden detail");
    {
        velk::log::ScopedMinimumLevel debug(Level::Debug);
        velk::log::Debug("shown detail");
    }
    velk::log::EndProgress("generating avatar");
    velk::log::Warning("last");
    // The test keeps only the sink's id, and removes the sink before reading the file so that no
    // entry is still to come.
    velk::log::RemoveSink(id);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream lines(text);
    std::string l;
    std::vector<std::string> got;
    while (std::getline(lines, l)) got.push_back(l.substr(13));  // after the wall time
    // Three lines prove two things at once: the newline in the first message was escaped, and the
    // hidden debug entry was dropped. Either one going wrong would give four.
    ASSERT_EQ(got.size(), 3u) << text;
    EXPECT_EQ(got[0], "t=- info  [VeLK-API] {NoClass}: a\\nb");
    EXPECT_EQ(got[1], "t=- debug [engine] shown detail");
    EXPECT_EQ(got[2], "t=- warn  [engine] last");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find("generating"), std::string::npos);
    // The capture keeps the text as written, markup included.
    EXPECT_TRUE(quiet.sink().Contains("<b><color=aqua>[VeLK-API]</color> </b>"));
}

}  // namespace
