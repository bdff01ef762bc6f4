# The program's own assembly of its windows.
target_sources(threads_stress_test PRIVATE "${PROJECT_SOURCE_DIR}/app/main/windows.cpp")
