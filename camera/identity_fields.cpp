#include "camera/identity_fields.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_text.h"
#include "camera/param_access.h"
#include "report/report_text.h"

namespace {

// The heading line, then the text indented by two blanks on every line.
void PrintIndentedBlock(const std::string& heading, const std::string& text) {
    kx::PrintLine(heading);
    kx::PrintLine("  " + kx::IndentContinuationLines(text));
}

}  // namespace

void ReportDriverInfo(CameraHandle handle) {
    ParamValue<ParamDriverInfoLength> length = 0;
    ReadParamValue(handle, ParamDriverInfoLength, AttrCurrent, length,
                   "Failure reading Device Driver info length");
    if (length < 0) {
        throw std::runtime_error("Failure reading Device Driver info: invalid length " +
                                 std::to_string(length));
    }
    // A length of 0 leaves no room for any text, not even its terminating zero: the
    // text is empty and the library is not handed a buffer it could not write into.
    std::string text;
    if (length > 0) {
        // Exactly the reported length; the library writes no more than that.
        text = ReadParamText(handle, ParamDriverInfo, static_cast<unsigned>(length),
                             "Failure reading Device Driver info");
    }
    PrintIndentedBlock("Device Driver info:", text);
}

void ReportSystemsInfo(CameraHandle handle, std::chrono::milliseconds pause) {
    if (!ReadParamAvailable(handle, ParamSystemsInfo,
                            "Failure reading camera systems info availability")) {
        kx::PrintLine("Systems info: N/A");
        return;
    }
    std::this_thread::sleep_for(pause);
    // The failure (with the library's error, read right after the call) waits for the
    // second pause, which the camera needs whatever the read gave.
    std::string text;
    std::exception_ptr failure;
    try {
        text = ReadParamText(handle, ParamSystemsInfo, kSystemsInfoBufferSize,
                             "Failure reading camera systems info");
    } catch (...) {
        failure = std::current_exception();
    }
    std::this_thread::sleep_for(pause);
    if (failure) {
        std::rethrow_exception(failure);
    }
    PrintIndentedBlock("Systems info:", text);
}

void ReportIdentityText(CameraHandle handle, const IdentityField& field) {
    const std::string name = field.messageName;
    const std::string label = std::string(field.label) + ": ";
    if (!ReadParamAvailable(handle, field.param, "Failure reading " + name + " availability")) {
        kx::PrintLine(label + "N/A");
        return;
    }
    const std::string text =
        ReadParamText(handle, field.param, field.bufferSize, "Failure reading " + name);
    kx::PrintLine(label + "'" + text + "'");
}
