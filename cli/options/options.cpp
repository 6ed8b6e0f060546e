/*
 * Registers options whose text is checked by the program's own readers instead of CLI11's
 * conversions. During parsing the callback hands the raw text to its reader; a message becomes a
 * ValidationError, a number is stored in the target. Targets are held by reference, so they must
 * outlive the parser.
 */
#include "options.h"

#include "numberarguments.h"

namespace {

constexpr char COMMON_NOTE[] = "Common options (see evalkit --help): --port PATH, --serial NI..., --sim, --quiet";

template <class Target>
CLI::Option *addNumberTo(CLI::App &app, const std::string &name, Target &target, NumberReader read,
                         const std::string &help)
{
    return app.add_option_function<std::string>(
        name,
        [&target, read](const std::string &text) {
            auto result = read(text);
            // Throwing before the assignment leaves the target with its former value when the text
            // is refused.
            if (auto *message = std::get_if<std::string>(&result))
                throw CLI::ValidationError(*message);
            // For an optional target this assignment is also what marks the option as given.
            target = std::get<double>(result);
        },
        help);
}

} // namespace

CLI::Option *addNumber(CLI::App &app, const std::string &name, double &target, NumberReader read,
                       const std::string &help)
{
    return addNumberTo(app, name, target, std::move(read), help);
}

CLI::Option *addNumber(CLI::App &app, const std::string &name, std::optional<double> &target, NumberReader read,
                       const std::string &help)
{
    return addNumberTo(app, name, target, std::move(read), help);
}

CLI::Option *addWord(CLI::App &app, const std::string &name, std::string &target,
                     const std::vector<std::string> &words, const std::string &help)
{
    // The same words are joined twice: as "a, b" for the error message and as "a|b" for the help's
    // type name.
    std::string list, choices;
    for (const auto &word : words) {
        list += (list.empty() ? "" : ", ") + word;
        choices += (choices.empty() ? "" : "|") + word;
    }
    return app.add_option_function<std::string>(
                  name,
                  [&target, words, list, name](const std::string &text) {
                      // The match is exact, including case, and the target is written only on a
                      // match.
                      for (const auto &word : words)
                          if (word == text) {
                              target = text;
                              return;
                          }
                      throw CLI::ValidationError(name + " " + quotedValue(text) + " is not one of " + list);
                  },
                  help)
        ->type_name(choices);
}

CLI::App *addSubcommand(CLI::App &app, const char *name, const std::string &description, const std::string &examples)
{
    CLI::App *sub = app.add_subcommand(name, description);
    sub->footer("Examples:\n" + examples + "\n\n" + COMMON_NOTE);
    return sub;
}
