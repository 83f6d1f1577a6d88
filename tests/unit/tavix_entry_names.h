// The 39 exported names of the TAVIX library in table order, written out here as the
// library's documentation gives them, so that a name misspelt in the program's own
// entry table (which the loader, the simulated library and other tests all read) fails.
#pragma once

#include <array>

namespace test {

inline constexpr std::array<const char*, 39> kTavixEntryNames = {
    "tv_tavix_get_ver",
    "tv_tavix_init",
    "tv_tavix_uninit",
    "tv_cam_close",
    "tv_cam_get_name",
    "tv_cam_get_total",
    "tv_cam_open",
    "tv_cam_register_callback_ex3",
    "tv_cam_deregister_callback",
    "tv_error_code",
    "tv_error_message",
    "tv_get_param",
    "tv_set_param",
    "tv_get_enum_param",
    "tv_enum_str_length",
    "tv_pp_reset",
    "tv_create_zenta_stream_struct",
    "tv_release_zenta_stream_struct",
    "tv_create_frame_info_struct",
    "tv_release_frame_info_struct",
    "tv_exp_setup_seq",
    "tv_exp_start_seq",
    "tv_exp_setup_cont",
    "tv_exp_start_cont",
    "tv_exp_check_status",
    "tv_exp_check_cont_status",
    "tv_exp_check_cont_status_ex",
    "tv_exp_get_latest_frame",
    "tv_exp_get_latest_frame_ex",
    "tv_exp_stop_cont",
    "tv_exp_abort",
    "tv_exp_finish_seq",
    "tv_md_frame_decode",
    "tv_md_frame_recompose",
    "tv_md_create_frame_struct_cont",
    "tv_md_create_frame_struct",
    "tv_md_release_frame_struct",
    "tv_md_read_extended",
    "tv_exp_trigger",
};

}  // namespace test
