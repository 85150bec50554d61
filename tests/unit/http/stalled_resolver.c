// Preloaded into the stalled-lookup test: name lookups of hosts under ".stalled.test" wait until
// the test lets them go, as lookups do whose name servers never answer. Every other lookup goes
// to the C library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <pthread.h>
#include <string.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int released;
static int waiting;

// How many lookups are waiting now.
int zarn_stalled_lookups(void) {
    pthread_mutex_lock(&lock);
    int n = waiting;
    pthread_mutex_unlock(&lock);
    return n;
}

// Lets every waiting lookup, and every later one, fail as a name that does not exist.
void zarn_release_stalled_lookups(void) {
    pthread_mutex_lock(&lock);
    released = 1;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
    static const char suffix[] = ".stalled.test";
    const size_t n = node ? strlen(node) : 0;
    if (n >= sizeof suffix - 1 && strcmp(node + n - (sizeof suffix - 1), suffix) == 0) {
        pthread_mutex_lock(&lock);
        ++waiting;
        while (!released) pthread_cond_wait(&changed, &lock);
        --waiting;
        pthread_mutex_unlock(&lock);
        return EAI_NONAME;
    }
    int (*next)(const char*, const char*, const struct addrinfo*, struct addrinfo**) =
        (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(RTLD_NEXT, "getaddrinfo");
    return next(node, service, hints, res);
}
