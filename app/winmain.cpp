/*
 * Passes the instance handle to AfxWinMain and returns its result.
 */
#include "app/framework/framework.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return AfxWinMain(instance);
}
