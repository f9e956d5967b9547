#include "foundation/KCriticalSection.h"

KCriticalSection::KCriticalSection(bool recursive) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes,
                              recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

KCriticalSection::~KCriticalSection() {
    pthread_mutex_destroy(&mutex_);
}

void KCriticalSection::Lock() {
    pthread_mutex_lock(&mutex_);
}

void KCriticalSection::Unlock() {
    pthread_mutex_unlock(&mutex_);
}
