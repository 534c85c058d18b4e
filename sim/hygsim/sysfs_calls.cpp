// The sysfs calls, answered by the simulated board's kernel: its dht11 driver.
#include "gpio/sysfs.h"
#include "sim/hygsim/board.h"

using hygsim::Board;

extern "C" {

ssize_t hygrolet_sysfs_read(const char *path, void *buffer, size_t size) {
    Board &board = Board::instance();
    return board.driver.read(board, path, buffer, size);
}

int hygrolet_sysfs_list(const char *path, char *names, size_t size) {
    Board &board = Board::instance();
    return board.driver.list(board, path, names, size);
}

}
