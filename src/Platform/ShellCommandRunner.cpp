#include "Platform/ShellCommandRunner.h"

#include <csignal>

#include "Localization/L10n.h"
#include "Platform/ChildProcess.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {
namespace {

/// One command, whose two streams are drained all the while so that it never blocks on a full pipe.
class Run {
public:
    Run(const std::string& executable, const std::vector<std::string>& arguments,
        const ChildEnvironment::Variables& environment)
        : child(ChildProcess::spawn(
              executable, arguments, environment,
              {.output = std::move(output.pipe.writeEnd), .errors = std::move(errors.pipe.writeEnd)})) {}

    bool awaitEnd(Seconds limit) {
        for (const Deadline deadline(limit); !child->status() && !deadline.expired();) {
            readWhatComes(child->endedDescriptor(), deadline);
        }
        return child->status().has_value();
    }

    void stop(Seconds grace) {
        for (int signal : {SIGTERM, SIGKILL}) {
            child->signal(signal);
            if (awaitEnd(grace)) return;
        }
    }

    CommandResult finish(Seconds limit) {
        for (const Deadline deadline(limit); (output.pipe.readEnd || errors.pipe.readEnd) && !deadline.expired();) {
            readWhatComes(-1, deadline);
        }
        return {child->status().value_or(CommandResult::timedOut), Text::repaired(output.bytes),
                Text::repaired(errors.bytes)};
    }

private:
    struct Stream {
        Pipe pipe;
        std::string bytes;

        void read() {
            if (DescriptorIO::readSome(pipe.readEnd.get(), bytes) <= 0) pipe.readEnd.reset();
        }
    };

    void readWhatComes(int alsoWakeOn, const Deadline& deadline) {
        pollfd watched[] = {
            {output.pipe.readEnd.get(), POLLIN}, {errors.pipe.readEnd.get(), POLLIN}, {alsoWakeOn, POLLIN}};
        if (!DescriptorIO::wait(watched, deadline)) return;
        if (watched[0].revents) output.read();
        if (watched[1].revents) errors.read();
    }

    Stream output;
    Stream errors;
    std::shared_ptr<ChildProcess> child;
};

} // namespace

CommandResult ShellCommandRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                                      Seconds timeout) {
    try {
        Run command(executable, arguments, environment);
        if (command.awaitEnd(timeout)) return command.finish(grace.output);
        command.stop(grace.stop);
        return {CommandResult::timedOut, command.finish(grace.stop).output,
                tr("%@: нет ответа за %@ с", executable, static_cast<std::int64_t>(timeout))};
    } catch (const std::system_error& error) {
        return {CommandResult::notStarted, "", executable + ": " + error.what()};
    }
}

} // namespace nimbrel
