/*
 * Starts a program with its output on a pipe and hands back a handle to it, while a detached
 * thread reads that pipe, delivers the lines and reports the exit. If the request carries input, a
 * second detached thread writes it. The write end of the input pipe is shared between that writer
 * and, for programs that stop on closed input, the handle; the program sees the end of its input
 * when both have let go. The process object is shared by the handle and the reading thread, so it
 * lives until the last of them is done.
 */
#include "Platform/FoundationProcessLauncher.h"

#include <csignal>
#include <thread>

#include "Base/LockedBox.h"
#include "Base/ThreadName.h"
#include "Platform/ChildProcess.h"
#include "Platform/DescriptorIO.h"
#include "Platform/LineSplitter.h"

namespace nimbrel {
namespace {

/// The program's input ends when the last holder lets go.
using SharedInput = std::shared_ptr<FileDescriptor>;

class FoundationManagedProcess final : public ManagedProcess {
public:
    FoundationManagedProcess(std::shared_ptr<ChildProcess> process, SharedInput input)
        : child(std::move(process)), stopsOnInputClose(input != nullptr), stopInput(std::move(input)) {}

    // The handlers are not reached from here: exit and lines go only through the reading thread.
    int processIdentifier() const override { return child->id(); }
    bool isRunning() const override { return !child->status(); }
    // Gives up only the handle's share of the pipe. If the writer is still busy, the input closes
    // when it has finished. A repeated call sets null again and changes nothing.
    void terminate() override { stopsOnInputClose ? stopInput.set(nullptr) : child->signal(SIGTERM); }
    void forceKill() override { child->signal(SIGKILL); }

    const std::shared_ptr<ChildProcess> child;

private:
    // Declared before `stopInput`, for members are initialised in this order and the flag must
    // look at the input before it is moved away.
    const bool stopsOnInputClose;
    LockedBox<SharedInput> stopInput;
};

class LineReader {
public:
    LineReader(FileDescriptor source, LineHandler handler) : output(std::move(source)), onLine(std::move(handler)) {}

    bool isOpen() const { return bool(output); }
    int descriptor() const { return output.get(); }

    /// Blocks until something comes, and delivers the lines that it completes.
    void read() {
        std::string bytes;
        // An error counts as the end, like a read of zero bytes; otherwise the loops of `follow`
        // would never finish.
        const bool atEnd = DescriptorIO::readSome(output.get(), bytes) <= 0;
        lines.append(bytes);
        while (auto line = lines.takeLine()) onLine(std::move(*line));
        if (!atEnd) return;
        // The last line may lack its line feed, so it is delivered before the descriptor closes.
        if (auto rest = lines.takeRest()) onLine(std::move(*rest));
        output.reset();
    }

private:
    FileDescriptor output;
    LineHandler onLine;
    LineSplitter lines;
};

void follow(const ChildProcess& child, LineReader& reader, Seconds outputGrace, const ExitHandler& onExit) {
    while (!child.status()) {
        // The second descriptor wakes the poll when the program ends while another process still
        // holds its output open.
        pollfd watched[] = {{reader.descriptor(), POLLIN}, {child.endedDescriptor(), POLLIN}};
        // Any event counts, not only POLLIN: a hang-up must reach `read` too, which then closes
        // the reader.
        if (::poll(watched, std::size(watched), -1) > 0 && watched[0].revents) reader.read();
    }
    // With a grace of 2 seconds, a background process that keeps the pipe open delays the exit
    // report by about 2 seconds at most. If the output ends sooner, so does the wait.
    for (const Deadline grace(outputGrace); reader.isOpen() && !grace.expired();) {
        if (DescriptorIO::wait(reader.descriptor(), POLLIN, grace)) reader.read();
    }
    // The first loop ended because the status has a value. Lines from a process that holds the
    // output longer can still arrive after this report.
    onExit(*child.status());
    while (reader.isOpen()) reader.read();
}

/// On a thread of its own, so that a program that does not read cannot hold the caller.
void feed(SharedInput input, std::string bytes) {
    std::thread([pipe = std::move(input), contents = std::move(bytes)] {
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        // With the signal blocked, a write to a pipe without a reader fails with EPIPE instead of
        // ending the whole process. The mask belongs to this thread alone.
        pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
        // A program that has gone is reported by its exit.
        std::ignore = DescriptorIO::writeAll(pipe->get(), contents);
    }).detach();
}

} // namespace

std::shared_ptr<ChildProcess> FoundationProcessLauncher::start(const LaunchRequest& request,
                                                               ChildProcess::Streams streams) const {
    auto environment = ChildEnvironment::merged(request.environment);
    // An empty `startsPrivately` must be tested before the call, since calling an empty
    // `std::function` throws.
    if (!request.privateHosts && !(startsPrivately && startsPrivately(request.executable))) {
        try {
            return ChildProcess::spawn(request.executable, request.arguments, environment, std::move(streams));
        } catch (const std::system_error& error) {
            // Named as the launcher names its own program, so that a missing one reads the same either way.
            throw std::system_error(error.code(), request.executable);
        }
    }
    if (!startPrivately) throw std::system_error(ENOTSUP, std::generic_category(), "a private hosts file");
    return startPrivately(request, environment, std::move(streams));
}

std::shared_ptr<ManagedProcess> FoundationProcessLauncher::launch(const LaunchRequest& request, LineHandler onLine,
                                                                  ExitHandler onExit) {
    Pipe output;
    ChildProcess::Streams streams{.output = std::move(output.writeEnd)};
    SharedInput input;
    if (request.standardInput) {
        Pipe pipe;
        streams.input = std::move(pipe.readEnd);
        input = std::make_shared<FileDescriptor>(std::move(pipe.writeEnd));
        // Writing begins before the program exists. If `start` throws, the read end is destroyed
        // with the streams and the writer ends on a broken pipe.
        feed(input, *request.standardInput);
    }

    // Without `stopsOnInputClose` the handle gets no share, so the input ends as soon as
    // everything is written.
    const auto process = std::make_shared<FoundationManagedProcess>(start(request, std::move(streams)),
                                                                    request.stopsOnInputClose ? input : nullptr);
    try {
        // The thread holds the handle too: a caller that drops its own must not close the program's input.
        std::thread([process, reader = LineReader(std::move(output.readEnd), std::move(onLine)), grace = outputGrace,
                     report = std::move(onExit)]() mutable {
            nameThisThread("nimbrel.process-output");
            follow(*process->child, reader, grace, report);
        }).detach();
    } catch (const std::system_error&) {
        // The program already runs, but no thread would read its output or report its exit.
        process->forceKill();
        throw;
    }
    return process;
}

} // namespace nimbrel
