/*
 * Sends frames over a command's link and blocks until their acknowledged count is known.
 */
#include "clilink.h"

#include <algorithm>

int SendFrames(CCliLink& cli, const std::vector<CPack>& frames) {
    CSpeakerLink& link = cli.Link();
    int acked = -1;
    const QMetaObject::Connection sent =
        QObject::connect(&link, &CSpeakerLink::ModeSent, cli.Context(), [&](int n) {
            acked = n;
            cli.Wake();
        });
    link.SendMode(frames);
    cli.WaitFor([&] { return acked >= 0 || cli.Lost(); });
    QObject::disconnect(sent);
    // A lost link reports no count, so it is derived: 27 frames with 20 pending give 7.
    if (acked < 0)
        acked = std::max(0, int(frames.size()) - link.Pending());
    return acked;
}
