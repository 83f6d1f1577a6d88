# qv_host_cores(VAR): the cores that this build's tests and tools may use. nproc reads
# the process's CPU affinity, which a container or taskset narrows below the machine's
# logical cores; where it is missing, the machine's logical cores.
function(qv_host_cores result)
    execute_process(COMMAND nproc OUTPUT_VARIABLE cores RESULT_VARIABLE failed
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(failed OR NOT cores MATCHES "^[1-9][0-9]*$")
        cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
    endif()
    set(${result} ${cores} PARENT_SCOPE)
endfunction()
