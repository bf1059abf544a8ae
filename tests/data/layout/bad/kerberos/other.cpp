// A file whose markers name a folder, and a header that is not there.
/* see kerberos/mod.h */
int a();
/* see gone.h */
int b();
