/*
 * Wraps CLI11 so that programs share one help layout, one set of option defaults and one way of
 * reporting errors. The constructor installs the formatter, the defaults and the help and version
 * flags; a program then adds its options through app() and calls Parse, which turns CLI11's
 * exceptions into printed text and an exit status. The formatter relies on the defaults captured
 * under the constructor's settings. CreatableDirectory is a separate check for options that name a
 * folder, and it only inspects the file system.
 */
#include "velk/cli/CommandLine.h"

#include <filesystem>
#include <ostream>

#include <unistd.h>

namespace velk::cli {

namespace {

// Options as "  --name VALUE    description (default: X)": every option that takes a value
// shows its default, also when it is empty ("none").
// `text` word-wrapped at `width` columns, every line indented by `indent` blanks.
std::string Wrap(const std::string& text, size_t indent, size_t width) {
    // `word` collects characters up to the next blank or newline; `col` is the width used on the
    // current line, with 0 meaning that nothing has been written on it.
    std::string out, word;
    size_t col = 0;
    auto put = [&] {
        if (word.empty()) return;
        // The 1 is the joining blank: at column 95 with width 100, a word of 4 still fits and one
        // of 5 moves down. A word at the start of a line never breaks, so an overlong one gets no
        // empty line before it.
        if (col > indent && col + 1 + word.size() > width) {
            out += '\n';
            col = 0;
        }
        if (col == 0) {
            out.append(indent, ' ');
            col = indent;
        } else {
            out += ' ';
            ++col;
        }
        out += word;
        col += word.size();
        word.clear();
    };
    for (char c : text) {
        // Runs of blanks collapse, since put() ignores an empty word, while newlines in the text
        // are kept.
        if (c == ' ' || c == '\n') {
            put();
            if (c == '\n') {
                out += '\n';
                col = 0;
            }
        } else {
            word += c;
        }
    }
    // The last word has no separator after it and would be lost without this call.
    put();
    return out;
}

class Formatter final : public CLI::Formatter {
public:
    static constexpr size_t kColumn = 24;
    static constexpr size_t kWidth = 100;

    // Gives the base class the same column, so parts it lays out itself line up with the options
    // printed here.
    Formatter() { column_width(kColumn); }

    std::string make_description(const CLI::App* app) const override {
        const std::string& d = app->get_description();
        return d.empty() ? std::string() : Wrap(d, 0, kWidth) + "\n";
    }

    // "  NAME OPTS" then the description, wrapped at kWidth columns under its own column.
    std::string make_option(const CLI::Option* opt, bool positional) const override {
        std::string head = "  " + make_option_name(opt, positional) + make_option_opts(opt);
        std::string out = head;
        size_t col = head.size();
        // Keeps at least two blanks before the description: a head of 22 characters is padded to
        // column 24, while one of 23 puts the description on the next line.
        if (col + 2 > kColumn) {
            out += "\n";
            col = 0;
        }
        std::string word;
        bool first = true;
        auto put = [&](const std::string& w) {
            if (w.empty()) return;
            // The first word is exempt, so an overlong one does not leave an empty line.
            if (!first && col + 1 + w.size() > kWidth) {
                out += "\n";
                col = 0;
            }
            // True only right after the head or at the start of a line; padding to kColumn aligns
            // wrapped lines with the first.
            if (col < kColumn) {
                out.append(kColumn - col, ' ');
                col = kColumn;
            } else {
                out += ' ';
                ++col;
            }
            out += w;
            col += w.size();
            first = false;
        };
        for (char c : make_option_desc(opt)) {
            if (c == ' ') {
                put(word);
                word.clear();
            } else {
                word += c;
            }
        }
        put(word);
        return out + "\n";
    }
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_expected_max() == 0) return {};  // a flag
        // The value's name only ("DIR"), not the checks CLI11 appends to it (":DIR").
        std::string type = opt->get_type_name();
        // Without a ':' find returns npos, and substr keeps the whole name.
        type = type.substr(0, type.find(':'));
        std::string out = type.empty() ? std::string() : " " + type;
        if (opt->get_expected_max() > 1) out += " ...";
        return out;
    }
    std::string make_option_desc(const CLI::Option* opt) const override {
        std::string out = opt->get_description();
        if (opt->get_expected_max() == 0) return out;  // a flag: off unless given
        if (opt->get_required()) return out + " (required)";
        // Filled in because the constructor turns on always_capture_default before programs add
        // their options.
        const std::string& def = opt->get_default_str();
        out += " (default: " + (def.empty() ? std::string("none") : def) + ")";
        return out;
    }
};

}  // namespace

// _app is built from _program, so _program has to stay declared before it in the class.
CommandLine::CommandLine(std::string program, std::string description)
    : _program(std::move(program)), _app(std::move(description), _program) {
    _app.formatter(std::make_shared<Formatter>());
    // Defaults show in --help; an option given twice takes its last value.
    _app.option_defaults()->always_capture_default()->multi_option_policy(
        CLI::MultiOptionPolicy::TakeLast);
    // Parse prints this text as it stands, for example "velk-host 0.1.0 (commit 1a2b3c4d5e6f)".
    _app.set_version_flag("--version", _program + " " + VersionText(),
                          "print the version and git commit, then exit");
    _app.set_help_flag("-h,--help", "print this help, then exit");
}

std::optional<int> CommandLine::Parse(int argc, const char* const* argv, std::ostream& out,
                                      std::ostream& err) {
    // The help and version exceptions derive from ParseError, so their handlers must come first;
    // otherwise --help would end in Fail with status 2.
    try {
        _app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << _app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        out << _app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        return Fail(err, e.what());
    }
    return std::nullopt;
}

int CommandLine::Fail(std::ostream& err, const std::string& message) const {
    err << _program << ": " << message << "\n(see " << _program << " --help)\n";
    return 2;
}

// A CLI11 validator returns an empty string to accept the value and a message to refuse it. The
// error_code overloads keep file system errors from being thrown out of the check.
CLI::Validator CreatableDirectory() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            namespace fs = std::filesystem;
            if (value.empty()) return "must not be empty";
            std::error_code ec;
            fs::path p(value);
            // An existing folder is accepted at once; the write check below concerns only a folder
            // still to be made.
            if (fs::is_directory(p, ec)) return {};
            if (fs::exists(p, ec)) return "not a folder: " + value;
            // The nearest existing parent must be a folder the folder can be made in.
            fs::path parent = fs::absolute(p, ec).parent_path();
            while (!parent.empty() && !fs::exists(parent, ec)) parent = parent.parent_path();
            // For /data/a/b where only /data exists, the climb goes from /data/a to /data, which
            // must be a folder and writable. A regular file met on the way up also ends the climb
            // and is refused here.
            if (parent.empty() || !fs::is_directory(parent, ec) ||
                ::access(parent.c_str(), W_OK) != 0)
                return "cannot be created: " + value;
            return {};
        },
        "DIR");
}

}  // namespace velk::cli
