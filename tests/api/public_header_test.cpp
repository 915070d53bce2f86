// The checks of the C client, built as C++: the header must serve both languages alike.
#include "public_header_test.c"
