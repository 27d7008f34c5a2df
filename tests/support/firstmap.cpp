/*
 * Times a program's start by watching the X server's root window for the first map event. The
 * watch is in place before the program is spawned, and the clock starts just before the spawn. At
 * the first map the elapsed time and the resident memory are taken, then the program is ended; no
 * map within ten seconds gives an empty result.
 */
#include "firstmap.h"

#include "support/processstate.h"

#include <QElapsedTimer>
#include <QProcess>

#include <cstdlib>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <xcb/xcb.h>

namespace {

struct XcbDeleter
{
    void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
};

} // namespace

std::optional<StartSample> timeToFirstMap(const QString &program, const QProcessEnvironment &env,
                                          int processor)
{
    std::unique_ptr<xcb_connection_t, XcbDeleter> x(xcb_connect(nullptr, nullptr));
    // xcb_connect() returns an object even on failure, so the error has to be asked for.
    if (xcb_connection_has_error(x.get()))
        return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.get())).data->root;
    // Every window mapped on the root, whoever maps it.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x.get(), root, XCB_CW_EVENT_MASK, &mask);
    // Waiting for this reply makes sure the server has handled the event selection above; without
    // it an early map could be missed.
    std::free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (processor >= 0) {
        // Runs in the child before exec, so the program has its one processor from its first
        // instruction.
        process.setChildProcessModifier([processor] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(processor, &one);
            ::sched_setaffinity(0, sizeof one, &one);
        });
    }
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    if (!process.waitForStarted(5000))
        return std::nullopt;

    std::optional<StartSample> sample;
    pollfd pfd{xcb_get_file_descriptor(x.get()), POLLIN, 0};
    while (!sample && clock.elapsed() < 10000) {
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        // Empties the queue before the next poll: events xcb has already read no longer make the
        // descriptor readable.
        while (xcb_generic_event_t *event = xcb_poll_for_event(x.get())) {
            // The top bit of response_type only marks events sent by another client, so it is
            // masked off.
            const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                                reinterpret_cast<xcb_map_notify_event_t *>(event)->event == root;
            std::free(event);
            if (mapped && !sample)
                sample =
                    StartSample{double(clock.nsecsElapsed()) / 1e6,
                                double(residentKiB(QString::number(process.processId()))) / 1024.0};
        }
    }
    process.terminate();
    if (!process.waitForFinished(3000))
        process.kill();
    process.waitForFinished(1000);
    return sample;
}
