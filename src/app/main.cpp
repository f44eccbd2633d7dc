#include <pthread.h>

#include "app/run.h"

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  return tarnbeck::app::run(argc, argv);
}
