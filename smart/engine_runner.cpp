// Runs the recognition engine on one request: a child with its log, temporary folder and arguments
// set, watched every 100 ms for its end, the caller's permission and the kind's switch.
// Everything the child needs is made before fork: after it the child only calls async-signal-safe
// functions, so a caller with threads (or a malloc lock held elsewhere) cannot hang it.
#include "smart/engine_files.h"
#include "smart/recognition.h"

#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/settings.h"
#include "host/host_util.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

#define LM_AI_POLL_MSEC 100

namespace {

struct Request_Type {
    const char* type;
    const char* request;
    const char* answer;  // null: the engine answers nothing
    const char* kind;    // the smart-album kind whose switch is watched; null: none
};

const Request_Type types[] = {
    {"face", LM_AI_FACE_REQUEST, LM_AI_FACE_ANSWER, "face"},
    {"clustering", LM_AI_CLUSTER_REQUEST, LM_AI_CLUSTER_ANSWER, "face"},
    {"scene", LM_AI_SCENE_REQUEST, LM_AI_SCENE_ANSWER, "scene"},
    {"nli_search", LM_AI_SEARCH_REQUEST, LM_AI_SEARCH_ANSWER, "scene"},
    {"delete_face", LM_AI_FACE_DELETE_REQUEST, nullptr, nullptr},
    {"delete_nli", LM_AI_SEARCH_DELETE_REQUEST, nullptr, nullptr},
};

const Request_Type* find_type(const char* pszType)
{
    if (!pszType)
        return nullptr;
    for (const Request_Type& t : types)
        if (strcmp(t.type, pszType) == 0)
            return &t;
    return nullptr;
}

// The child's side, from fork to exec. Output and errors share one open of the log: two opens
// would each write from offset 0 over the other's lines.
[[noreturn]] void run_engine(const char* pszProgram, const char* pszLog, char* const* argv, char* const* envp)
{
    int log = open(pszLog, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0 && log != STDOUT_FILENO) {
        dup2(log, STDOUT_FILENO);
        close(log);
    }
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != STDIN_FILENO) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
    if (log >= 0)
        dup2(STDOUT_FILENO, STDERR_FILENO);
    errno = 0;
    execve(pszProgram, argv, envp);
    _exit(errno ? errno : 255);
}

}  // namespace

int Execute_Recognition_Command(const char* pszType, int& bKeepGoing)
{
    const Request_Type* type = find_type(pszType);
    if (!type)
        return LM_E_INVALID;

    // A run that ends without answering must not leave the previous run's answer to its reader.
    if (type->answer)
        unlink(Lm_Path(std::string(LM_AI_RUN_DIR "/") + type->answer).c_str());

    const std::string program = Lm_Path(LM_AI_ENGINE_PATH);
    const std::string request = Lm_Path(std::string(LM_AI_RUN_DIR "/") + type->request);
    const std::string log = Lm_Path(LM_AI_ENGINE_LOG);
    const std::string progress = Lm_Path(LM_AI_PROGRESS_FILE);
    // The engine sees its own logical path as argument 0 and is executed at the rooted one.
    std::string arg0 = LM_AI_ENGINE_PATH, option = "--input_json";
    std::vector<char*> argv = {&arg0[0], &option[0], const_cast<char*>(request.c_str()), nullptr};
    std::string tmpdir = "TMPDIR=" + Lm_Path(LM_AI_ENGINE_TMPDIR);
    if (tmpdir.back() != '/')
        tmpdir += '/';
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e)
        if (strncmp(*e, "TMPDIR=", 7) != 0)
            envp.push_back(*e);
    envp.push_back(&tmpdir[0]);
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        return -errno;
    if (pid == 0)
        run_engine(program.c_str(), log.c_str(), argv.data(), envp.data());

    bool cancelled = false, ended = false;
    int status = 0;
    for (;;) {
        int on = 0;
        if (type->kind)
            Get_AI_Album_Enabled(type->kind, on);
        else
            on = 1;
        if (!bKeepGoing || !on) {
            // The PID alone: the engine's own children are its matter, and the caller's group is
            // not ours to signal.
            kill(pid, SIGTERM);
            unlink(progress.c_str());
            cancelled = true;
        }
        pid_t waited;
        do
            waited = waitpid(pid, &status, WNOHANG);
        while (waited < 0 && errno == EINTR);
        Sleep_MSec(LM_AI_POLL_MSEC);
        if (waited == pid) {
            ended = true;
            break;
        }
        // The child can no longer be waited for (ECHILD where SIGCHLD is ignored, say): looking
        // again would never see its end.
        if (waited < 0)
            break;
    }
    if (ended && WIFEXITED(status))
        return cancelled ? LM_E_RUN_CANCELLED : -WEXITSTATUS(status);
    if (ended && WIFSIGNALED(status))
        return LM_E_RUN_CANCELLED;
    return cancelled ? LM_E_RUN_CANCELLED : LM_E_FAILED;
}
