/*
 * Maps each error code of the library to its fixed English text, used where a refusal has no more
 * specific message and when a caller asks about a code.
 */
#include "sim_errors.h"

namespace sim {

// The texts are string literals, so callers may keep the pointer and must not free it.
const char* ErrorText(std::int16_t code) {
    switch (code) {
        case kNoError:
            return "no error";
        case kErrNotInitialized:
            return "TAVIX library not initialized";
        case kErrAlreadyInitialized:
            return "TAVIX library already initialized";
        case kErrBadHandle:
            return "invalid camera handle";
        case kErrIndexOutOfRange:
            return "camera index out of range";
        case kErrCameraNotFound:
            return "camera not found";
        case kErrCameraAlreadyOpen:
            return "camera already open";
        case kErrUnknownParam:
            return "unknown parameter id";
        case kErrNotAvailable:
            return "parameter not available";
        case kErrBadAttribute:
            return "attribute not supported";
        case kErrBadValue:
            return "value out of range";
        case kErrReadOnly:
            return "parameter is read-only";
        case kErrNullPointer:
            return "null pointer argument";
        case kErrNotSetUp:
            return "acquisition not set up";
        case kErrAcquisitionRunning:
            return "acquisition running";
        case kErrBadRegion:
            return "invalid region";
        case kErrUnsupported:
            return "function not supported";
        case kErrNotEnum:
            return "parameter is not an enumeration";
        case kErrBadEvent:
            return "unsupported callback event";
        case kErrScenario:
            return "bad scenario";
        // Codes outside the enumeration end here, such as 119 or one a scenario brings. Callers
        // must test for null before they build a string from the result; tv_error_message does so
        // and composes a text with the number.
        default:
            return nullptr;
    }
}

}  // namespace sim
