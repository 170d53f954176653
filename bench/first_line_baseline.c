/* The baseline of the first output line (bench/headless_memory.mjs): a bare C
   program that prints one line, as the headless program prints its address,
   and stays until it is stopped. */
#include <stdio.h>
#include <unistd.h>

int main(void) {
  puts("http://127.0.0.1:0/");
  fflush(stdout);
  for (;;) pause();
}
