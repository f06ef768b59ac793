/*
 * Starts a child program with its standard output and error sent to files in a temporary folder,
 * then reads those files back as strings. run_program does this in one blocking call, while
 * RunningProgram keeps the child alive between calls. Files rather than pipes mean that a child
 * with much output cannot block while nobody reads. In RunningProgram, pid_ is above zero just
 * while the child is unreaped, and each method that reaps it sets pid_ to -1.
 */
#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace ulvane::testing {

namespace {

// The environment and argument lists of a spawned program, alive until it is spawned.
struct SpawnLists {
  // envp and argv point into these strings, so each text list is filled before its first pointer
  // is taken: a growing vector moves its strings and would leave earlier pointers dangling.
  std::vector<std::string> env_texts, argv_texts;
  std::vector<char*> envp, argv;

  SpawnLists(const std::filesystem::path& program, const std::vector<std::string>& args,
             const ProgramEnv& env) {
    std::map<std::string, std::string> vars;
    // The split is at the first '=', so "A=b=c" gives the name A and the value "b=c". Going
    // through the map lets env replace or erase a variable without leaving a duplicate.
    for (char** entry = environ; *entry; ++entry) {
      std::string text(*entry);
      auto eq = text.find('=');
      if (eq != std::string::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value)
        vars[name] = *value;
      else
        vars.erase(name);
    }
    for (const auto& [name, value] : vars) env_texts.push_back(name + "=" + value);
    for (auto& text : env_texts) envp.push_back(text.data());
    // Both arrays end in a null pointer, which is how posix_spawn finds their length.
    envp.push_back(nullptr);
    argv_texts.push_back(program.string());
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    for (auto& text : argv_texts) argv.push_back(text.data());
    argv.push_back(nullptr);
  }
};

// Starts the program with standard output and error going to the two files.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const ProgramEnv& env, const std::filesystem::path& work_dir,
            const std::filesystem::path& out_path, const std::filesystem::path& err_path) {
  SpawnLists lists(program, args, env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order added: both files are opened before the working
  // directory changes.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  pid_t pid = 0;
  int rc =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, lists.argv.data(), lists.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so the message comes from rc and not from errno.
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  return pid;
}

int wait_exit_code(pid_t pid) {
  int status = 0;
  // A signal handled by this process can interrupt the wait, which is then started again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const ProgramEnv& env, const std::filesystem::path& work_dir) {
  TempDir capture;
  pid_t pid = spawn(program, args, env, work_dir, capture / "stdout", capture / "stderr");
  ProgramRun run;
  run.exit_code = wait_exit_code(pid);
  // The output is copied into strings here because the folder goes when capture leaves scope.
  run.out = read_file(capture / "stdout");
  run.err = read_file(capture / "stderr");
  return run;
}

struct RunningProgram::Capture {
  TempDir dir;
};

RunningProgram::RunningProgram(const std::filesystem::path& program,
                               const std::vector<std::string>& args, const ProgramEnv& env,
                               const std::filesystem::path& work_dir)
    : capture_(std::make_unique<Capture>()) {
  pid_ = spawn(program, args, env, work_dir, capture_->dir / "stdout", capture_->dir / "stderr");
}

RunningProgram::~RunningProgram() {
  // The child is ended in the body, while capture_ still exists, since members are destroyed after
  // it.
  if (pid_ > 0) stop();
}

bool RunningProgram::wait_for_output(const std::string& text) {
  // Only a bound for a program that hangs; the loop ends on the output itself.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < give_up) {
    if (read_file(capture_->dir / "stdout").find(text) != std::string::npos) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Read once more after the end: the child may have printed the text between the last read
      // and its exit. The exit code is not kept, so a later stop() reports -1.
      return read_file(capture_->dir / "stdout").find(text) != std::string::npos;
    }
    ::usleep(10'000);
  }
  return false;
}

ProgramRun RunningProgram::stop() {
  ProgramRun run;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // A child killed by SIGTERM gives -1; one that catches it and exits with 3 gives 3.
    run.exit_code = wait_exit_code(pid_);
    pid_ = -1;
  }
  run.out = read_file(capture_->dir / "stdout");
  run.err = read_file(capture_->dir / "stderr");
  return run;
}

std::optional<ProgramRun> RunningProgram::wait_for_exit(std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  ProgramRun run;
  for (;;) {
    if (pid_ <= 0) return std::nullopt;  // reaped unseen: its exit code is gone
    int status = 0;
    // Checked before the time limit, so even a bound of zero notices a child that has already
    // ended. After a timeout pid_ is kept, and the caller can wait again or call stop().
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      break;
    }
    if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
    ::usleep(10'000);
  }
  run.out = read_file(capture_->dir / "stdout");
  run.err = read_file(capture_->dir / "stderr");
  return run;
}

}  // namespace ulvane::testing
