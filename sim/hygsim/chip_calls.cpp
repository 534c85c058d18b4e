// The character-device calls, answered by the simulated board's kernel.
#include "gpio/chip.h"
#include "sim/hygsim/board.h"

using hygsim::Board;

extern "C" {

// Opening and closing pass the chip only what the caller gave. The ioctl, poll and read calls also
// hand it the board that owns it, since the chip keeps no reference to one of its own.
int hygrolet_chip_open(const char *path) { return Board::instance().chip.open(path); }

int hygrolet_chip_ioctl(int fd, unsigned long request, void *arg) {
    Board &board = Board::instance();
    return board.chip.ioctl(board, fd, request, arg);
}

int hygrolet_chip_poll(int fd, int timeout_ms) {
    Board &board = Board::instance();
    return board.chip.poll(board, fd, timeout_ms);
}

ssize_t hygrolet_chip_read(int fd, void *buffer, size_t bytes) {
    Board &board = Board::instance();
    return board.chip.read(board, fd, buffer, bytes);
}

int hygrolet_chip_close(int fd) { return Board::instance().chip.close(fd); }

}
