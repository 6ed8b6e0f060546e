/*
 * Wraps the running of a child command so that its output lands in a string shared with the
 * caller.
 */
#include "capturingrunner.h"

#include "childcommand.h"

sweep::CommandRunner capturingRunner(std::shared_ptr<std::string> output, int passTo)
{
    // The runner holds its own share of the string, which therefore lives as long as the runner
    // does. The pointer must not be null, as each run clears the string first.
    return [output = std::move(output), passTo](const std::vector<std::string> &argv, const sweep::Environment &env,
                                        const std::atomic_bool &stop, const sweep::ChildTimings &timings) {
        output->clear();
        return sweep::runChildCommand(argv, env, stop, timings, output.get(), passTo);
    };
}
