#pragma once

#include <stdexcept>

namespace controls {

// The one error type of the control operations: what the platform reports as a run-time error.
class RuntimeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The error trap of the remove, save and word-length handlers: the first error ends the steps
// silently, and what was done before it stays done.
template <typename Steps>
void endSilentlyOnError(Steps &&steps)
{
    try {
        steps();
    } catch (const RuntimeError &) {
    }
}

} // namespace controls
