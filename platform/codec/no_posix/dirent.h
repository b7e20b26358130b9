// The terminal codec is pure: bytes and cells in, bytes and keys out. A system header here
// would let it reach the machine.
#error "the terminal codec includes no POSIX header"
