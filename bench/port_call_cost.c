/* The host's cost of one port call on this machine: a write of a 7-byte
 * command, a read of one byte that is already waiting, and a rate change
 * (tcsetattr), each on a pseudo-terminal in raw mode; the means of 20000
 * calls, in nanoseconds. The link profiles' per-call costs come from it
 * (docs/performance.md).
 *
 *   cc -O2 bench/port_call_cost.c -o /tmp/port_call_cost && /tmp/port_call_cost */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <unistd.h>
#include <termios.h>
#include <time.h>
#include <poll.h>
static double now(){struct timespec t;clock_gettime(CLOCK_MONOTONIC,&t);return t.tv_sec*1e9+t.tv_nsec;}
int main(){
  int m=posix_openpt(O_RDWR|O_NOCTTY|O_NONBLOCK); grantpt(m); unlockpt(m);
  int s=open(ptsname(m),O_RDWR|O_NOCTTY);
  struct termios t; tcgetattr(s,&t); cfmakeraw(&t); t.c_cc[VMIN]=0; t.c_cc[VTIME]=0; tcsetattr(s,TCSANOW,&t);
  unsigned char buf[300]; int N=20000; double a,b;
  // write call of 7 bytes on the slave
  a=now(); for(int i=0;i<N;i++){ write(s,buf,7); if(i%100==99){ while(read(m,buf,300)>0){} } } b=now();
  printf("write7 %.0f ns\n",(b-a)/N);
  // read call with data waiting: master writes 1 byte, slave reads (poll first to ensure there)
  double tot=0; for(int i=0;i<N;i++){ write(m,buf,1); struct pollfd p={s,POLLIN,0}; poll(&p,1,100); a=now(); read(s,buf,1); tot+=now()-a; }
  printf("read1 %.0f ns\n",tot/N);
  // tcsetattr rate change
  a=now(); for(int i=0;i<N;i++){ cfsetspeed(&t,(i&1)?B9600:B921600); tcsetattr(s,TCSANOW,&t);} b=now();
  printf("tcsetattr %.0f ns\n",(b-a)/N);
  return 0;}
