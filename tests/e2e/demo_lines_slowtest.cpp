// The demo as a newcomer meets it: every command line it prints, run in the printed order, answers
// what its comment says, and nothing it started outlives it.
//
// The demo hands its lines over (LUMARO_DEMO_CHECK=lines) and serves on; this test runs them one by
// one. A line that is a plain curl request (options among -s -g -b -c -o -D - -H -F --data-urlencode,
// no shell syntax) is sent through the in-process client, which is libcurl as the curl program drives
// it; any other line, and every line whose words the shell would expand, runs in bash. Each answer is
// matched as the demo's own check matches it (an extended regular expression on what the line
// printed; "file:", "jpeg:", "ran", "any").
#include "tests/e2e/e2e_fixture.h"

#include "host/processes.h"
#include "tests/support/http_client.h"
#include "tests/support/spawn_child.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <regex.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The words of a shell line when it is a plain list of words: unquoted, in single quotes or in
// double quotes with \" \\ \$ \` escapes, nothing the shell would expand, redirect or chain; false
// for anything else.
bool Plain_Words(const std::string& line, std::vector<std::string>* words)
{
    words->clear();
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            if (in_word)
                words->push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            size_t end = line.find('\'', i + 1);
            if (end == std::string::npos)
                return false;
            word += line.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '$' || line[i] == '`')
                    return false;
                if (line[i] == '\\' && i + 1 < line.size() && strchr("\"\\$`", line[i + 1]))
                    ++i;
                word += line[i];
            }
            if (i >= line.size())
                return false;
        } else if (strchr("\\$`;&|<>()*?[]{}~#!", c)) {
            return false;
        } else {
            word += c;
        }
    }
    if (in_word)
        words->push_back(word);
    return !words->empty();
}

// The request a plain curl line makes, and where its answer goes; false when the line asks for
// anything else of curl.
struct Curl_Line {
    Http_Request request;
    bool headers_out = false;  // -D -: the headers are printed before the body
};

bool Parse_Curl(const std::vector<std::string>& words, const std::string& folder, Curl_Line* line)
{
    if (words[0] != "curl")
        return false;
    std::string url, form;
    auto in_folder = [&folder](const std::string& path) { return path[0] == '/' ? path : folder + "/" + path; };
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        bool has_value = i + 1 < words.size();
        if (w == "-s" || w == "-g") {
        } else if (w == "-b" && has_value) {
            const std::string& v = words[++i];
            if (v.find('=') != std::string::npos)
                line->request.headers.push_back("Cookie: " + v);  // curl -b NAME=VALUE
            else
                line->request.cookies_from = in_folder(v);
        } else if (w == "-c" && has_value) {
            line->request.cookies_to = in_folder(words[++i]);
        } else if (w == "-o" && has_value) {
            line->request.body_file = in_folder(words[++i]);
        } else if (w == "-D" && has_value && words[i + 1] == "-") {
            line->headers_out = true;
            ++i;
        } else if (w == "-H" && has_value) {
            line->request.headers.push_back(words[++i]);
        } else if (w == "--data-urlencode" && has_value) {
            // NAME=CONTENT is sent as NAME=, then CONTENT percent-encoded; the parts joined by "&".
            const std::string& v = words[++i];
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0 || v.find('@') < eq)
                return false;
            std::unique_ptr<char, void (*)(void*)> escaped(curl_easy_escape(nullptr, v.c_str() + eq + 1,
                                                                            (int)(v.size() - eq - 1)),
                                                           curl_free);
            if (!escaped)
                return false;
            std::string& body = line->request.body;
            body += (body.empty() ? "" : "&") + v.substr(0, eq + 1) + escaped.get();
            line->request.post = true;
        } else if (w == "-F" && has_value && form.empty()) {
            form = words[++i];  // NAME=@FILE;filename=NAME
        } else if (w[0] != '-' && url.empty()) {
            url = w;
        } else {
            return false;
        }
    }
    // Without -g the curl program reads [] and {} in a URL as a pattern of URLs.
    bool glob_off = std::find(words.begin(), words.end(), "-g") != words.end();
    if (url.empty() || (!glob_off && url.find_first_of("[]{}") != std::string::npos))
        return false;
    line->request.url = url;
    if (!form.empty()) {
        size_t at = form.find("=@"), semi = form.find(";filename=");
        if (at == std::string::npos || semi == std::string::npos || semi < at || line->request.post)
            return false;
        auto bytes = std::make_shared<std::string>(Read_File(in_folder(form.substr(at + 2, semi - at - 2))));
        Http_Form_File& file = line->request.form_file;
        file.name = form.substr(0, at);
        file.filename = form.substr(semi + 10);
        file.size = (long long)bytes->size();
        file.bytes = [bytes](long long offset, char* into, size_t n) { memcpy(into, bytes->data() + offset, n); };
    }
    return true;
}

// What a line printed and its exit status: a plain curl request in-process, anything else in bash
// in the folder.
int Run_Line(const std::string& text, const std::string& folder, std::string* out)
{
    std::vector<std::string> words;
    Curl_Line line;
    if (Plain_Words(text, &words) && Parse_Curl(words, folder, &line)) {
        Http_Result result = Http_Send(line.request);
        *out = (line.headers_out ? result.headers : "") + result.body;
        return result.ok ? 0 : 1;
    }
    std::string answer_file = folder + "/.answer";
    int fd = open(answer_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Spawn_Plan plan;
    plan.fds = {{null, 0}, {fd, 1}, {fd, 2}};
    plan.folder = folder;
    pid_t pid = Spawn_Child({"/bin/bash", "-c", text}, plan);
    close(fd);
    close(null);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *out = Read_File(answer_file);
    return pid <= 0 ? 127 : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Whether the answer holds the extended regular expression, as grep -E and the shell's =~ find it.
bool Holds(const std::string& answer, const std::string& pattern)
{
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    bool found = regexec(&re, answer.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return found;
}

// Why the line's answer is not what it must be; empty when it is.
std::string Check_Line(const std::string& expect, const std::string& text, const std::string& folder)
{
    if (text.rfind("@thumbnails ", 0) == 0) {
        // The worker has made the thumbnail and the slide that the next lines hand out (bounded).
        size_t cut = text.find(' ', 12);
        for (int i = 0; i < 1200; ++i) {
            std::string first, second;
            Run_Line("curl -s '" + text.substr(12, cut - 12) + "'", folder, &first);
            Run_Line("curl -s '" + text.substr(cut + 1) + "'", folder, &second);
            if (!first.empty() && first[0] != '{' && !second.empty() && second[0] != '{')
                return "";
            usleep(100000);
        }
        return "";  // as the demo's own wait: the lines that follow say what is missing
    }
    std::string out;
    int rc = Run_Line(text, folder, &out);
    out = out.substr(0, out.find('\0'));
    if (expect == "any")
        return "";
    if (expect == "ran")
        return rc == 0 ? "" : "exit status " + std::to_string(rc) + ": " + out.substr(0, 400);
    if (expect.rfind("file:", 0) == 0) {
        std::string file = Read_File(folder + "/" + expect.substr(5));
        return rc == 0 && !file.empty() && file[0] != '{' ? "" : out + file.substr(0, 200);
    }
    if (expect.rfind("jpeg:", 0) == 0) {
        std::string image = Read_File(folder + "/" + expect.substr(5));
        return rc == 0 && image.rfind("\xff\xd8", 0) == 0 ? "" : out + image.substr(0, 200);
    }
    return Holds(out, expect) ? "" : out.substr(0, 400);
}

TEST(DemoScript, EveryPrintedLineAnswersAsItsCommentSaysAndNothingOutlivesIt)
{
    TestRoot scratch;
    std::string folder = scratch.dir() + "/demo";
    int port = E2e_Free_Port_Pair();
    // The demo serves this build's programs (the suite built them) and keeps its media beside them;
    // the recognition daemon's second lasts a millisecond, so its holds pass at once.
    std::string out_path = scratch.dir() + "/demo.out", err_path = scratch.dir() + "/demo.err";
    int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Spawn_Plan plan;
    plan.fds = {{null, 0}, {out_fd, 1}, {err_fd, 2}};
    plan.own_group = true;
    plan.extra_env = {"LUMARO_DEMO_PORT=" + std::to_string(port), "LUMARO_DEMO_CHECK=lines",
                      "LUMARO_DEMO_BIN=" + Program_Dir(), "LUMARO_VISAGENT_SECOND_MS=1"};
    pid_t demo = Spawn_Child({"/bin/bash", std::string(LUMARO_SOURCE_DIR) + "/scripts/demo.sh", folder}, plan);
    close(out_fd);
    close(err_fd);
    close(null);
    ASSERT_GT(demo, 0);
    // Whatever stops this case, the demo and all it started end with it.
    bool ended = false;
    struct Group_Ender {
        pid_t group;
        const bool& ended;
        ~Group_Ender()
        {
            if (!ended) {
                kill(-group, SIGKILL);
                waitpid(group, nullptr, 0);
            }
        }
    } ender{demo, ended};
    auto output = [&] {
        std::string out = Read_File(out_path);
        return Read_File(err_path) + out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    };

    // The lines, once the demo has set up, served and printed them (bounded; the demo may end first).
    std::string lines;
    int status = 0;
    for (int i = 0; i < 9000 && lines.empty() && !ended; ++i) {
        lines = Read_File(folder + "/demo-lines");
        ended = waitpid(demo, &status, WNOHANG) == demo;
        if (lines.empty() && !ended)
            usleep(100000);
    }
    ASSERT_FALSE(lines.empty()) << (ended ? "the demo ended first:\n" : "no lines after 900 s:\n") << output();

    std::string check = folder + "/demo-check";
    ASSERT_EQ(Make_Folders(check), 0);
    int number = 0;
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        std::string record = lines.substr(at, end - at);
        at = end == std::string::npos ? lines.size() : end + 1;
        ++number;
        size_t tab = record.find('\t');
        ASSERT_NE(tab, std::string::npos) << record;
        std::string expect = record.substr(0, tab), text = record.substr(tab + 1);
        std::string why = Check_Line(expect, text, check);
        EXPECT_EQ(why, "") << "line " << number << " did not answer as printed (wanted " << expect << "):\n  " << text;
    }
    EXPECT_GT(number, 100);

    // Stopped as a reader stops it (Ctrl-C; its trap takes SIGTERM alike): it ends what it started,
    // and ends with 0.
    if (!ended) {
        kill(demo, SIGTERM);
        for (int i = 0; i < 3000 && !ended; ++i) {
            ended = waitpid(demo, &status, WNOHANG) == demo;
            if (!ended)
                usleep(10000);
        }
    }
    EXPECT_TRUE(ended) << "the demo did not end on SIGTERM";
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
    // The share links the demo prints name the port it serves.
    EXPECT_NE(Read_File(out_path).find("127.0.0.1:" + std::to_string(port) + "/apps/lumaro?albumId="), std::string::npos);

    // The demo's root is the processes' root: none of its programs, daemons or workers is left.
    setenv("LUMARO_ROOT", folder.c_str(), 1);
    std::string left;
    for (int i = 0; i < 500; ++i) {
        left.clear();
        for (const char* name : {"lighttpd", "fcgiwrap", "thumbnail", "hostctl", "digester", "visagent"})
            if (!Find_Processes_By_Name(name).empty())
                left += std::string(" ") + name;
        if (left.empty())
            break;
        usleep(10000);
    }
    EXPECT_EQ(left, "") << "outlived the demo";
    setenv("LUMARO_ROOT", scratch.dir().c_str(), 1);
}

}  // namespace
