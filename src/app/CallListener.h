#pragma once

#include "CallRecord.h"

// Told of every announced call, on the capture thread, right after the announcement: it must
// hand the call on and return without waiting for a disk, a process or a window.
class CallListener {
public:
    CallListener() = default;
    Q_DISABLE_COPY_MOVE(CallListener)
    virtual ~CallListener() = default;
    virtual void callAnnounced(const CallRecord &call) = 0;
};
