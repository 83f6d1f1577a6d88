// Calls a camera library refuses, and caller buffers the simulated library never
// writes past.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "unit/sim_test_api.h"

namespace {

// Each case gets its own SimApi and does its own set-up, and only the result of its last call is
// judged. The code and the message are then read from the same object.
TEST(SimRefusal, RefusedCallsFailWithCodeAndMessage) {
    struct Case {
        const char* name;
        // Returns the result of the refused call; results of the set-up calls before it are mostly
        // dropped, so a failed set-up shows up as a wrong code.
        std::function<TavixResult(test::SimApi&)> call;
        std::int16_t code;
    };
    // The cases that capture by reference use this, so it must live as long as the array. The
    // second init case joins two calls with &, which runs both, unlike &&: a success of 1 and a
    // refusal of 0 give 0.
    const auto init = [](test::SimApi& api) { return api.tv_tavix_init(); };
    const Case cases[] = {
        {"count before init",
         [](test::SimApi& api) {
             // No init on purpose: the same call after init and uninit, further down, must give
             // the same code 101.
             std::int16_t count = 0;
             return api.tv_cam_get_total(&count);
         },
         101},
        {"open before init",
         [](test::SimApi& api) {
             CameraHandle handle = -1;
             return api.tv_cam_open("TVX-Prime-2048", &handle, 0);
         },
         101},
        {"uninit before init", [](test::SimApi& api) { return api.tv_tavix_uninit(); }, 101},
        {"call after uninit",
         [&](test::SimApi& api) {
             // Goes through a full init and uninit first, to show that the library returns to
             // refusing calls as it did before any init.
             init(api);
             api.tv_tavix_uninit();
             std::int16_t count = 0;
             return api.tv_cam_get_total(&count);
         },
         101},
        {"second init", [&](test::SimApi& api) { return init(api) & init(api); }, 102},
        {"camera index as handle",
         [&](test::SimApi& api) {
             init(api);
             // The handle is dropped on purpose. The call below passes the camera's index 0
             // instead, and code 103 shows that an index is not accepted in place of a handle.
             api.Open(0);
             std::uint16_t flag = 0;
             return api.tv_get_param(0, ParamVendorName, AttrAvailable, &flag);
         },
         103},
        {"handle of a camera never opened",
         [&](test::SimApi& api) {
             init(api);
             std::uint16_t flag = 0;
             // Here no camera was opened at all, so 100 cannot be a handle that an open returned.
             return api.tv_get_param(100, ParamVendorName, AttrAvailable, &flag);
         },
         103},
        {"closed handle",
         [&](test::SimApi& api) {
             init(api);
             const CameraHandle handle = api.Open(0);
             api.tv_cam_close(handle);
             // The first close uses up the handle; only this second one is judged.
             return api.tv_cam_close(handle);
         },
         103},
        {"second open",
         [&](test::SimApi& api) {
             init(api);
             api.Open(0);
             // Open gives a handle, or -1 when it fails, not a TavixResult, so the failure is
             // turned into 0 and anything else into 1 for the common check below.
             return static_cast<TavixResult>(api.Open(0) == -1 ? 0 : 1);
         },
         106},
        {"name index too high",
         [&](test::SimApi& api) {
             init(api);
             // Other cases open index 0, so 1 is the first index past the end; it and -1 must both
             // give 104.
             char name[32] = {};
             return api.tv_cam_get_name(1, name);
         },
         104},
        {"name index negative",
         [&](test::SimApi& api) {
             init(api);
             char name[32] = {};
             return api.tv_cam_get_name(-1, name);
         },
         104},
        {"unknown camera name",
         [&](test::SimApi& api) {
             init(api);
             CameraHandle handle = -1;
             return api.tv_cam_open("TVX-Nothing", &handle, 0);
         },
         105},
        {"unknown parameter id",
         [&](test::SimApi& api) {
             init(api);
             std::uint32_t value = 0;
             // The open is evaluated as an argument, so the handle is a good one and the id alone
             // is what gets refused.
             return api.tv_get_param(api.Open(0), 0x12345678, AttrCurrent, &value);
         },
         107},
        {"start without set-up",
         [&](test::SimApi& api) {
             init(api);
             // Left unfilled, as the call must be refused before any set-up has been made; its
             // contents play no part.
             char buffer[16];
             return api.tv_exp_start_cont(api.Open(0), buffer, sizeof(buffer));
         },
         113},
        {"region outside the sensor",
         [&](test::SimApi& api) {
             init(api);
             const SensorRegion region{0, 2048, 1, 0, 2047, 1};
             std::uint32_t frameSize = 0;
             return api.tv_exp_setup_cont(api.Open(0), 1, &region, 0, 0, &frameSize, 1);
         },
         115},
        {"entry that is never called", [](test::SimApi& api) { return api.tv_exp_trigger(); }, 116},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the library object, so the variable is set when that is created and is
        // still set when it is destroyed.
        test::ScopedEnvironment scenario("TAVIX_SIM_SCENARIO", "");
        test::SimApi api;
        // An ASSERT ends the whole test, not just this case, because without the loaded library no
        // later case could run either.
        ASSERT_TRUE(api.Loaded());
        EXPECT_NE(c.call(api), kTavixSuccess);
        EXPECT_EQ(api.ErrorCode(), c.code);
        // Read before the uninit below, so that it belongs to the refused call.
        const std::string message = api.ErrorMessage();
        EXPECT_FALSE(message.empty());
        // A code with this text would mean that the refusal left no message of its own.
        EXPECT_NE(message, "no error");
        // The result is not checked, because some cases end uninitialised, where uninit is itself
        // refused with 101.
        api.tv_tavix_uninit();
    }
}

// Must differ from the bytes under test, as a stray write of this same value would go unseen. It
// is not zero, so a byte that was not written cannot pass for the end of a text.
constexpr unsigned char kCanary = 0xAB;
// An overrun of up to 16 bytes stays inside the vector and shows as a changed canary.
constexpr std::size_t kSlack = 16;

// A buffer of size bytes followed by kSlack canary bytes, all canaries at first.
struct Guarded {
    // The allowed part is filled with canaries too. With a size of 0 the pointer is still usable
    // and its first byte is already a canary.
    explicit Guarded(std::size_t allowed) : size(allowed), bytes(allowed + kSlack, kCanary) {}
    char* data() { return reinterpret_cast<char*>(bytes.data()); }
    bool TailIntact() const {
        for (std::size_t i = size; i < bytes.size(); ++i) {
            if (bytes[i] != kCanary) {
                return false;
            }
        }
        return true;
    }
    // The written text: up to a zero byte, at most size bytes.
    std::string Text() const {
        const char* start = reinterpret_cast<const char*>(bytes.data());
        // strnlen stops at size, so a text that fills the buffer without a zero is taken whole and
        // the canaries behind it are not read as text.
        return std::string(start, strnlen(start, size));
    }
    // A zero inside the buffer makes the text shorter than the buffer: 31 of 32 is terminated, 32
    // of 32 is not. A buffer of size 0 can never count as terminated.
    bool Terminated() const { return Text().size() < size; }
    std::size_t size;
    std::vector<unsigned char> bytes;
};

class SimBuffers : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(api.Loaded());
        ASSERT_EQ(api.tv_tavix_init(), kTavixSuccess) << api.ErrorMessage();
    }
    void TearDown() override { api.tv_tavix_uninit(); }

    // Declared before api so that the variable is set when the library object is created; members
    // are built in this order and destroyed in reverse.
    test::ScopedEnvironment scenario{"TAVIX_SIM_SCENARIO", test::ScenarioPath("edge_texts.json")};
    test::SimApi api;
};

TEST_F(SimBuffers, TextsNeverPassTheirBuffer) {
    Guarded name(kTavixCameraNameSize);
    ASSERT_EQ(api.tv_cam_get_name(0, name.data()), kTavixSuccess);
    EXPECT_TRUE(name.TailIntact());
    EXPECT_EQ(name.Text().size(), 32u);  // a name of 32 bytes has no room for a zero
    CameraHandle handle = -1;
    // The buffer may hold no zero, so the name goes through a std::string, whose c_str() adds the
    // one that open needs.
    ASSERT_EQ(api.tv_cam_open(name.Text().c_str(), &handle, 0), kTavixSuccess);

    // This length is the size used for ParamDriverInfo in the table below, where the 23 bytes hold
    // text only and no zero.
    std::int16_t driverInfoLength = 0;
    ASSERT_TRUE(api.Get(handle, ParamDriverInfoLength, AttrCurrent, driverInfoLength));
    EXPECT_EQ(driverInfoLength, 23);

    struct Case {
        ParamId id;
        // The space the library may use. Where the text is as long as this, no zero is expected;
        // where it is one shorter, the zero takes the last byte.
        std::size_t size;
        std::size_t length;  // of the text as written
        bool terminated;
    };
    const Case cases[] = {
        {ParamVendorName, 32, 32, false},     {ParamSystemName, 32, 31, true},
        {ParamProductName, 32, 31, true},     {ParamPartNumber, 32, 9, true},
        {ParamSerialNumber, 32, 31, true},    {ParamChipName, 17, 16, true},
        {ParamSystemsInfo, 1024, 1023, true}, {ParamDriverInfo, 23, 23, false},
        {ParamSpeedName, 32, 32, false},      {ParamGainName, 32, 32, false},
        {ParamPpFeatureName, 32, 32, false},  {ParamPpParamName, 32, 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::Hex(c.id));
        Guarded text(c.size);
        ASSERT_EQ(api.tv_get_param(handle, c.id, AttrCurrent, text.data()), kTavixSuccess);
        EXPECT_TRUE(text.TailIntact());
        EXPECT_EQ(text.Text().size(), c.length);
        EXPECT_EQ(text.Terminated(), c.terminated);
    }

    // Enumeration names: the caller's length is the limit.
    std::uint32_t length = 0;
    ASSERT_EQ(api.tv_enum_str_length(handle, ParamReadoutPort, 0, &length), kTavixSuccess);
    EXPECT_EQ(length, 41u);
    // The reported 41 counts the zero, so 41 gives 40 characters, 10 gives 9, 1 gives only the
    // zero and 0 writes nothing to the text.
    for (const std::uint32_t given : {length, 10u, 1u, 0u}) {
        SCOPED_TRACE(given);
        Guarded text(given);
        std::int32_t value = 0;
        ASSERT_EQ(api.tv_get_enum_param(handle, ParamReadoutPort, 0, &value, text.data(), given),
                  kTavixSuccess);
        // The value must arrive even when there is no room for any of the name.
        EXPECT_EQ(value, 7);
        EXPECT_TRUE(text.TailIntact());
        // The case for 0 is needed because 0u - 1 would wrap to the largest unsigned number.
        EXPECT_EQ(text.Text().size(), given == 0 ? 0 : given - 1);
    }
    api.tv_cam_close(handle);
}

TEST_F(SimBuffers, ValuesAreWrittenInTheirWidth) {
    const CameraHandle handle = api.Open(0);
    ASSERT_NE(handle, -1);
    struct Case {
        ParamId id;
        std::int16_t attribute;
        // Bytes the library may write for this parameter and attribute. The same parameter can
        // have two widths: the flag AttrAvailable takes 2 bytes, while a count or a port value
        // takes 4.
        std::size_t width;
    };
    const Case cases[] = {
        {ParamDriverVersion, AttrCurrent, 2}, {ParamReadoutPort, AttrCount, 4},
        {ParamReadoutPort, AttrCurrent, 4},   {ParamSpeedName, AttrAvailable, 2},
        {ParamPixelTime, AttrAvailable, 2},   {ParamBitDepth, AttrCurrent, 2},
        {ParamGainIndex, AttrMin, 2},         {ParamRoiCount, AttrMax, 2},
        {ParamPpFeatureId, AttrCurrent, 4},   {ParamPpParam, AttrMax, 4},
        {ParamTemperature, AttrLive, 2},      {ParamSensorWidth, AttrCurrent, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::Hex(c.id) + " attribute " + std::to_string(c.attribute));
        // The buffer is exactly as wide as the value, so a 4-byte write for a 2-byte value changes
        // two canaries.
        Guarded value(c.width);
        ASSERT_EQ(api.tv_get_param(handle, c.id, c.attribute, value.data()), kTavixSuccess);
        EXPECT_TRUE(value.TailIntact());
    }
    // 65535 is the largest 16-bit value, so it also shows that the version is read as unsigned.
    std::uint16_t version = 0;
    ASSERT_TRUE(api.Get(handle, ParamDriverVersion, AttrCurrent, version));
    EXPECT_EQ(version, 65535);
    api.tv_cam_close(handle);
}

TEST_F(SimBuffers, EmptyTextsAndZeroLengthDriverInfo) {
    const CameraHandle handle = api.Open(1);
    ASSERT_NE(handle, -1);
    // Starts at -1 so that the expected 0 must have been written by the read.
    std::int16_t length = -1;
    ASSERT_TRUE(api.Get(handle, ParamDriverInfoLength, AttrCurrent, length));
    EXPECT_EQ(length, 0);
    // With no byte allowed, even a lone terminating zero would hit the first canary.
    Guarded nothing(0);
    ASSERT_EQ(api.tv_get_param(handle, ParamDriverInfo, AttrCurrent, nothing.data()),
              kTavixSuccess);
    EXPECT_TRUE(nothing.TailIntact());
    // Zero bytes need no buffer at all.
    EXPECT_EQ(api.tv_get_param(handle, ParamDriverInfo, AttrCurrent, nullptr), kTavixSuccess)
        << api.ErrorMessage();
    for (const ParamId id : {ParamVendorName, ParamSystemsInfo, ParamSpeedName, ParamGainName}) {
        SCOPED_TRACE(test::Hex(id));
        Guarded text(32);
        ASSERT_EQ(api.tv_get_param(handle, id, AttrCurrent, text.data()), kTavixSuccess);
        // An empty text is one zero byte and nothing more: the next byte keeps its canary, so the
        // library does not pad the rest of the buffer.
        EXPECT_EQ(text.bytes[0], 0);
        EXPECT_EQ(text.bytes[1], kCanary);
    }
    Guarded chip(kChipNameBufferSize);
    ASSERT_EQ(api.tv_get_param(handle, ParamChipName, AttrCurrent, chip.data()), kTavixSuccess);
    EXPECT_TRUE(chip.TailIntact());
    // This camera's chip name fills the whole buffer, so a reader must limit the length itself.
    EXPECT_FALSE(chip.Terminated());
    api.tv_cam_close(handle);
}

TEST_F(SimBuffers, ErrorMessagesNeverPassTheirBuffer) {
    const CameraHandle handle = api.Open(1);
    ASSERT_NE(handle, -1);
    // The first three serial number reads fail: messages of 300, 255 and 0 bytes.
    const std::size_t lengths[] = {254, 255, 0};
    for (const std::size_t expected : lengths) {
        SCOPED_TRACE(expected);
        char serial[32] = {};
        // Each round must make its own failing read, since that is what moves on to the next
        // message.
        ASSERT_NE(api.tv_get_param(handle, ParamSerialNumber, AttrCurrent, serial), kTavixSuccess);
        Guarded message(kTavixErrorMessageSize);
        ASSERT_EQ(api.tv_error_message(api.ErrorCode(), message.data()), kTavixSuccess);
        EXPECT_TRUE(message.TailIntact());
        EXPECT_EQ(message.Text().size(), expected);
    }
    api.tv_cam_close(handle);
}

TEST(SimEnumNames, ReportedLengthAndCallersLengthDecideWhatIsWritten) {
    test::SimSession session("odd_counts_and_flags.json");
    // Checked first, as the handle is of use only when the session started without a problem.
    ASSERT_EQ(session.problem, "");
    test::SimApi& api = session.api;
    const CameraHandle handle = session.handle;
    struct Case {
        // Position in the list, not the value: indexes 0, 1 and 2 have the values 3, 4 and 5.
        std::uint32_t index;
        std::uint32_t reported;  // by tv_enum_str_length
        std::uint32_t given;     // to tv_get_enum_param
        std::int32_t value;
        // What the buffer holds up to a zero or its end. "Exact" uses all 5 bytes, so no zero
        // follows; "Far" in 2 bytes is cut to "F" and its zero.
        const char* written;
        bool terminated;
    };
    const Case cases[] = {
        {0, 0, 0, 3, "", false},          // no room at all
        {1, 5, 5, 4, "Exact", false},     // the name without its zero
        {2, 4096, 4096, 5, "Far", true},  // far larger than the name
        {2, 4096, 2, 5, "F", true},       // the caller's length still rules
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " given " + std::to_string(c.given));
        std::uint32_t length = 0;
        ASSERT_EQ(api.tv_enum_str_length(handle, ParamReadoutPort, c.index, &length),
                  kTavixSuccess);
        EXPECT_EQ(length, c.reported);
        // Sized by the given length, not the reported one, so a library that went by 4096 when
        // given 2 would run into the canaries.
        Guarded text(c.given);
        std::int32_t value = 0;
        ASSERT_EQ(
            api.tv_get_enum_param(handle, ParamReadoutPort, c.index, &value, text.data(), c.given),
            kTavixSuccess);
        EXPECT_EQ(value, c.value);
        EXPECT_TRUE(text.TailIntact());
        EXPECT_EQ(text.Text(), c.written);
        EXPECT_EQ(text.Terminated(), c.terminated);
    }
}

TEST(SimDriverInfo, LengthWithoutItsOwnValueIsTheTextsPlusItsZero) {
    test::TempFolder folder;
    // 32766 characters and a zero make 32767, the largest signed 16-bit number.
    const std::string longest(32766, 'd');  // its length and zero still fit 16 bits
    const std::string path = folder.Path() + "longest.json";
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before the library is created.
    std::ofstream(path, std::ios::binary)
        << R"({"cameras": [{"name": "A", "params": {"ParamDriverInfo": ")" << longest << R"("}}]})";
    const std::string defaultText = "TAVIX PCIe driver 3.1.2\nKorvalenta frame grabber support";
    struct Case {
        std::string scenario;
        std::string text;
    };
    for (const Case& c : {Case{"", defaultText}, Case{path, longest}}) {
        SCOPED_TRACE(c.text.size());
        // Both cases get their own variable and library object, so the second does not see the
        // scenario of the first.
        test::ScopedEnvironment scenario("TAVIX_SIM_SCENARIO", c.scenario);
        test::SimApi api;
        ASSERT_TRUE(api.Loaded());
        ASSERT_EQ(api.tv_tavix_init(), kTavixSuccess) << api.ErrorMessage();
        const CameraHandle handle = api.Open(0);
        std::uint16_t available = 0;
        std::int16_t length = 0;
        ASSERT_TRUE(api.Get(handle, ParamDriverInfoLength, AttrAvailable, available));
        ASSERT_TRUE(api.Get(handle, ParamDriverInfoLength, AttrCurrent, length))
            << api.ErrorMessage();
        EXPECT_EQ(available, 1);
        EXPECT_EQ(length, static_cast<std::int16_t>(c.text.size() + 1));
        // Uses the length the library reported, as a caller would, so a length without room for
        // the zero would show here as an overrun or a cut text.
        Guarded info(static_cast<std::size_t>(length));
        ASSERT_EQ(api.tv_get_param(handle, ParamDriverInfo, AttrCurrent, info.data()),
                  kTavixSuccess);
        EXPECT_TRUE(info.TailIntact());
        EXPECT_EQ(info.Text(), c.text);
        api.tv_cam_close(handle);
        api.tv_tavix_uninit();
    }
}

}  // namespace
