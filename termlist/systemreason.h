#pragma once

#include <QString>

namespace termlist {

// The system's reason for a failed file operation, in Russian: Qt's translation where it has one,
// else the C library's Russian message, else a text of ours.
QString systemReason(int errnum);

} // namespace termlist
