// The error codes with which the simulated TAVIX library refuses calls, and their
// fixed texts. A scenario's injected failures bring codes and messages of their own.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

enum ErrorCode : std::int16_t {
    kNoError = 0,
    kErrNotInitialized = 101,
    kErrAlreadyInitialized = 102,
    kErrBadHandle = 103,
    kErrIndexOutOfRange = 104,
    kErrCameraNotFound = 105,
    kErrCameraAlreadyOpen = 106,
    kErrUnknownParam = 107,
    kErrNotAvailable = 108,
    kErrBadAttribute = 109,
    kErrBadValue = 110,
    kErrReadOnly = 111,
    kErrNullPointer = 112,
    kErrNotSetUp = 113,
    kErrAcquisitionRunning = 114,
    kErrBadRegion = 115,
    kErrUnsupported = 116,
    kErrNotEnum = 117,
    kErrBadEvent = 118,
    kErrScenario = 120,
};

// The fixed text of one of the codes above; null for any other code.
const char* ErrorText(std::int16_t code);

// A refused call: the code and the message the library then reports.
struct Refusal {
    std::int16_t code;
    std::string message;
};

}  // namespace sim
