// For the console tools that run one of the report's sections on its own (the benchmark
// runners): the library loaded from the search path and initialised around their work.
#pragma once

#include <exception>
#include <functional>
#include <iostream>

#include "loader/tavix_binding.h"

// Loads the library from the search path and initialises it, runs work, then
// uninitialises and unloads it. A failure is printed as one line on standard output.
// 0 when the library loaded and nothing failed.
inline int RunWithTavix(const std::function<void()>& work) {
    if (!LoadTavixFromPath()) {
        return 1;
    }
    int status = 0;
    try {
        InitializeTavix();
        try {
            work();
        } catch (const std::exception& error) {
            std::cout << error.what() << std::endl;
            status = 1;
        }
        UninitializeTavix();
    } catch (const std::exception& error) {
        std::cout << error.what() << std::endl;
        status = 1;
    }
    UnloadTavix();
    return status;
}
