// The explorer program: drives one tree with the command language of
// explorer.h, from a script or standard input, and can write the session's
// replay page.
//
//   bptree-explore [--order N] [--html FILE] [SCRIPT]
//   bptree-explore --help | --version
//
// Exit status: 0 when the input ran to its end or to `quit`; 1 when a batch
// stopped at an error (or the page could not be written); 2 for a bad
// command line. Standard input that is a terminal gets a prompt, line editing
// and history, and an error there does not end the session.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>
#include <directory_index/version.h>
#include <editline/readline.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "explorer.h"
#include "explorer_steps.h"
#include "replay_page.h"

namespace {

constexpr char kProgram[] = "bptree-explore";
constexpr char kUsage[] =
    "usage: bptree-explore [--order N] [--html FILE] [SCRIPT]\n"
    "       bptree-explore --help | --version\n";
constexpr char kPrompt[] = "bptree> ";
constexpr int kDefaultOrder = 2;

struct Options {
  int order = kDefaultOrder;
  const char *html = nullptr;    // the page's path, or null for no page
  const char *script = nullptr;  // null or "-" for standard input
};

[[noreturn]] void usage_error(const std::string &message) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, message.c_str(), kUsage);
  std::exit(2);
}

// Returns the value of an option given as "--name VALUE" or "--name=VALUE"
// at argv[*i], advancing *i past it; null when argv[*i] is not that option.
const char *option_value(const char *name, int argc, char **argv, int *i) {
  const size_t length = std::strlen(name);
  if (std::strncmp(argv[*i], name, length) != 0) return nullptr;
  if (argv[*i][length] == '=') return argv[*i] + length + 1;
  if (argv[*i][length] != '\0') return nullptr;
  if (*i + 1 >= argc) usage_error(std::string(name) + " needs a value");
  return argv[++*i];
}

Options parse_options(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const char *value;
    if ((value = option_value("--order", argc, argv, &i)) != nullptr) {
      const std::string why =
          explorer_parse_order(value, kMaxOrder, &options.order);
      if (!why.empty()) usage_error("bad --order value: " + why);
    } else if ((value = option_value("--html", argc, argv, &i)) != nullptr) {
      options.html = value;
    } else if (std::strcmp(argv[i], "--help") == 0 ||
               std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      Explorer::write_help(stdout);
      std::exit(0);
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s (directory-index) %s\n", kProgram,
                  directory_index_version());
      std::exit(0);
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      usage_error(std::string("unknown option '") + argv[i] + "'");
    } else if (options.script != nullptr) {
      usage_error(std::string("more than one SCRIPT: '") + argv[i] + "'");
    } else {
      options.script = argv[i];
    }
  }
  return options;
}

// Line input in the manner of a small interpreter's REPL: read_line hands
// out the next line, or null at the end, with a prompt and editing when the
// input is a terminal; save_line puts a line into the editing history. The
// loop below never knows which kind of input it has.
struct LineInput {
  FILE *file;
  bool interactive;
  char *line = nullptr;  // the last line handed out; owned
  size_t capacity = 0;   // of line, for getline
};

const char *read_line(LineInput *input, size_t *length) {
  if (input->interactive) {
    std::free(input->line);
    input->line = readline(kPrompt);
    if (input->line == nullptr) {
      std::fputc('\n', stdout);  // end the prompt's line at end of input
      return nullptr;
    }
    *length = std::strlen(input->line);
    return input->line;
  }
  const ssize_t read = getline(&input->line, &input->capacity, input->file);
  if (read < 0) return nullptr;
  *length = static_cast<size_t>(read);
  return input->line;
}

void save_line(const LineInput *input, const char *line) {
  if (input->interactive && line[std::strspn(line, " \t")] != '\0') {
    add_history(line);
  }
}

bool write_page(const ReplayPage &page, const char *path) {
  FILE *file = std::fopen(path, "w");
  bool ok = file != nullptr && page.write(file);
  int saved_errno = errno;
  if (file != nullptr && std::fclose(file) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write '%s': %s\n", kProgram, path,
                 std::strerror(saved_errno));
  }
  return ok;
}

int explore(int argc, char **argv) {
  const Options options = parse_options(argc, argv);
  // A DIRINDEX_SEARCH that did not take effect: the library only reports it.
  if (const char *report = sorted_array_search_path_report()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, report);
  }
  const bool from_stdin =
      options.script == nullptr || std::strcmp(options.script, "-") == 0;
  LineInput input{from_stdin ? stdin : std::fopen(options.script, "r"),
                  from_stdin && isatty(STDIN_FILENO)};
  if (input.file == nullptr) {
    usage_error(std::string("cannot read '") + options.script +
                "': " + std::strerror(errno));
  }
  const char *source = from_stdin ? "<stdin>" : options.script;

  // The page's steps come from the session as it runs: each one is laid out
  // as it completes, until the page holds enough, and then one more shows
  // the tree at the end.
  std::unique_ptr<ReplayPage> page;
  std::unique_ptr<ExplorerStepRecorder> steps;
  bool page_ok = true;
  ExplorerConfig config{options.order, kMaxOrder, true, source, stdout, stderr};
  if (options.html != nullptr) {
    page = std::make_unique<ReplayPage>(std::string(kProgram) + ": " + source);
    steps = std::make_unique<ExplorerStepRecorder>(
        [&](int64_t step, int64_t, const ExplorerStepView &view) {
          page_ok = page->add_step(step, view) && page_ok;
          return !page->full();
        });
    config.on_event = [&](const ExplorerEvent &event) {
      steps->on_event(event);
    };
    config.on_part = [&](const ExplorerPart &part) { steps->on_part(part); };
    config.on_index_event = [&](const BPTreeEvent &event) {
      steps->on_index_event(event);
    };
  }
  Explorer explorer(config);
  if (steps != nullptr) steps->watch(explorer, options.order);

  int status = 0;
  int64_t line_number = 0;
  size_t length = 0;
  const char *line;
  while ((line = read_line(&input, &length)) != nullptr) {
    save_line(&input, line);
    if (steps != nullptr) steps->begin_line({line, length});
    bool changed = false;
    const ExplorerStatus result =
        explorer.run_line({line, length}, ++line_number, &changed);
    if (result == kExplorerQuit) break;
    if (result == kExplorerError && !input.interactive) {
      status = 1;
      break;
    }
  }

  if (page != nullptr) {
    steps->finish(status != 0 ? explorer.last_error() : "");
    if (!page_ok) {
      std::fprintf(stderr, "%s: Graphviz could not lay out every step\n",
                   kProgram);
    }
    if ((!write_page(*page, options.html) || !page_ok) && status == 0) {
      status = 1;
    }
  }
  std::free(input.line);
  if (!from_stdin) std::fclose(input.file);
  return status;
}

}  // namespace

// Kept to one line: a coverage profile merged from several programs keeps
// one function named main, the first program's.
int main(int argc, char **argv) { return explore(argc, argv); }
