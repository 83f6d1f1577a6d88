#include "camera/param_access.h"

#include <vector>

#include "report/report_text.h"

bool ReadParamAvailable(CameraHandle handle, ParamId id, const std::string& failureMessage) {
    ParamFlag flag = 0;
    ReadParamValue(handle, id, AttrAvailable, flag, failureMessage);
    return flag != 0;
}

std::string ReadParamText(CameraHandle handle, ParamId id, unsigned bufferSize,
                          const std::string& failureMessage) {
    std::vector<char> buffer(bufferSize, '\0');
    // The library is given no size: it writes no more than the table's buffer size.
    if (GetTavixLoader()->api->tv_get_param(handle, id, AttrCurrent, buffer.data()) !=
        kTavixSuccess) {
        throw TavixError(failureMessage);
    }
    return kx::TextUpToNul(buffer.data(), buffer.size());
}

EnumItem ReadEnumItem(CameraHandle handle, ParamId id, std::uint32_t index,
                      const std::string& label) {
    const TavixApi& api = *GetTavixLoader()->api;
    std::uint32_t length = 0;
    if (api.tv_enum_str_length(handle, id, index, &length) != kTavixSuccess) {
        throw TavixError("Failure reading " + label + " name length");
    }
    // Exactly the length the library reported; the vector releases it on every way out.
    // For a length of 0 the library gets no buffer at all: a null pointer, said here
    // rather than left to what an empty vector's data() happens to return.
    std::vector<char> buffer(length, '\0');
    char* const name = length == 0 ? nullptr : buffer.data();
    EnumItem item;
    if (api.tv_get_enum_param(handle, id, index, &item.value, name, length) != kTavixSuccess) {
        throw TavixError("Failure reading " + label + " value and name");
    }
    item.name = length == 0 ? std::string() : kx::TextUpToNul(name, length);
    return item;
}
