#include "password.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "input.h"

namespace vesk::cli {

namespace {

// Removes at most one line end, LF before CR: "pw\r\n" becomes "pw", while "pw\n\n" keeps one
// "\n".
void drop_line_end(Bytes &b) {
    if (!b.empty() && b.back() == '\n') b.pop_back();
    if (!b.empty() && b.back() == '\r') b.pop_back();
}

// One line of standard input, without its line end. A line of its own is
// what lets a script feed several passwords in order.
Bytes read_line(bool *got) {
    Bytes line;
    *got = false;
    // got tells an empty line, which is a valid empty answer, from end of input. A last line
    // without "\n" is still returned.
    for (int c; (c = std::getc(stdin)) != EOF;) {
        *got = true;
        if (c == '\n') break;
        line.push_back(static_cast<uint8_t>(c));
    }
    drop_line_end(line);
    return line;
}

// Echo stays off only while the answer is typed, whatever happens.
class NoEcho {
public:
    NoEcho() {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the Enter key's newline, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        // Restores only what the constructor managed to change; saved_ holds no real settings if
        // tcgetattr failed.
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    NoEcho(const NoEcho &) = delete;
    NoEcho &operator=(const NoEcho &) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

Bytes ask(const std::string &prompt) {
    bool got = false;
    Bytes answer;
    {
        // Echo goes off before the prompt shows, so nothing typed after it is echoed or flushed.
        NoEcho quiet;
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        answer = read_line(&got);
    }
    if (!got) throw Failure("no password typed", 2);
    return answer;
}

}  // namespace

// Must run before given or read, which dereference the option pointers. Parsing writes into this
// object's text and file, so it must stay in place until then.
void PasswordSource::add(CLI::App *c, const std::string &option, const std::string &what) {
    name = option;
    file_opt = c->add_option("--" + name + "-file", file,
                             what + ": the file's contents, without a trailing line end")
                   ->type_name("FILE");
    text_opt = c->add_option("--" + name, text,
                             what + " as an argument, for scripts: other users can see it in the process list; "
                                    "without either option it is read from standard input (no echo on a terminal)")
                   ->type_name("TEXT");
    file_opt->excludes(text_opt);
    text_opt->excludes(file_opt);
}

// Counts occurrences rather than testing the text, so an explicitly empty password is still given.
bool PasswordSource::given() const { return text_opt->count() > 0 || file_opt->count() > 0; }

Bytes PasswordSource::read(const std::string &prompt, bool confirm) const {
    if (text_opt->count() > 0) return text_bytes(text);
    if (file_opt->count() > 0) {
        Bytes b = read_input(file);
        drop_line_end(b);
        return b;
    }
    if (isatty(STDIN_FILENO)) {
        Bytes first = ask(prompt);
        if (confirm && ask("Repeat it: ") != first) throw Failure("the two passwords differ", 2);
        return first;
    }
    // Piped input is taken as a single line; confirm has no effect here.
    bool got = false;
    Bytes line = read_line(&got);
    if (!got) throw Failure("no password on standard input: give --" + name + "-file FILE or a line there", 2);
    return line;
}

}  // namespace vesk::cli
