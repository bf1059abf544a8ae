/* Debian's Kerberos 5 beside k4, run by bench/replay.sh in a throw-away
 * realm of its own (KRB5_CONFIG, KRB5RCACHEDIR set by the script): the
 * client's initial ticket from CLIENT_KEYTAB, a service ticket for SERVICE
 * from the realm's KDC, then N krb5_mk_req_extended + krb5_rd_req pairs
 * (each read with a fresh auth context, as a server reads each connection's
 * request, and the library's default replay cache) and N krb5_rd_req of
 * requests made beforehand, each timed as a whole.
 *
 *   k4-krb5-bench CLIENT SERVICE CLIENT_KEYTAB SERVER_KEYTAB N */
#include <krb5.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static krb5_context ctx;

static void check(krb5_error_code code, const char *what)
{
    if (code != 0) {
        const char *msg = krb5_get_error_message(ctx, code);
        fprintf(stderr, "k4-krb5-bench: %s: %s\n", what, msg);
        exit(1);
    }
}

static double now_s(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void make(krb5_creds *service, krb5_data *out)
{
    krb5_auth_context ac = NULL;
    check(krb5_mk_req_extended(ctx, &ac, 0, NULL, service, out), "krb5_mk_req_extended");
    krb5_auth_con_free(ctx, ac);
}

static void read_req(krb5_data *req, krb5_principal server, krb5_keytab kt)
{
    krb5_auth_context ac = NULL;
    krb5_ticket *ticket = NULL;
    check(krb5_rd_req(ctx, &ac, req, server, kt, NULL, &ticket), "krb5_rd_req");
    krb5_free_ticket(ctx, ticket);
    krb5_auth_con_free(ctx, ac);
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: k4-krb5-bench CLIENT SERVICE CLIENT_KEYTAB SERVER_KEYTAB N\n");
        return 2;
    }
    long n = atol(argv[5]);
    if (n < 1 || n > 10000000) {
        fprintf(stderr, "k4-krb5-bench: N must be 1 to 10000000\n");
        return 2;
    }
    check(krb5_init_context(&ctx), "krb5_init_context");
    krb5_principal client, server;
    check(krb5_parse_name(ctx, argv[1], &client), "krb5_parse_name");
    check(krb5_parse_name(ctx, argv[2], &server), "krb5_parse_name");
    krb5_keytab client_kt, server_kt;
    check(krb5_kt_resolve(ctx, argv[3], &client_kt), "krb5_kt_resolve");
    check(krb5_kt_resolve(ctx, argv[4], &server_kt), "krb5_kt_resolve");

    krb5_creds tgt;
    check(krb5_get_init_creds_keytab(ctx, &tgt, client, client_kt, 0, NULL, NULL), "krb5_get_init_creds_keytab");
    krb5_ccache cc;
    check(krb5_cc_resolve(ctx, "MEMORY:k4-krb5-bench", &cc), "krb5_cc_resolve");
    check(krb5_cc_initialize(ctx, cc, client), "krb5_cc_initialize");
    check(krb5_cc_store_cred(ctx, cc, &tgt), "krb5_cc_store_cred");
    krb5_creds want = {0}, *service = NULL;
    want.client = client;
    want.server = server;
    check(krb5_get_credentials(ctx, 0, cc, &want, &service), "krb5_get_credentials");

    double t0 = now_s();
    for (long i = 0; i < n; i++) {
        krb5_data req;
        make(service, &req);
        read_req(&req, server, server_kt);
        krb5_free_data_contents(ctx, &req);
    }
    double pair = (now_s() - t0) / (double)n;

    krb5_data *made = calloc((size_t)n, sizeof *made);
    if (made == NULL)
        return 1;
    for (long i = 0; i < n; i++)
        make(service, &made[i]);
    t0 = now_s();
    for (long i = 0; i < n; i++)
        read_req(&made[i], server, server_kt);
    double rd = (now_s() - t0) / (double)n;
    for (long i = 0; i < n; i++)
        krb5_free_data_contents(ctx, &made[i]);
    free(made);

    printf("krb5 mk_req+rd_req_us %.3f\nkrb5 rd_req_us %.3f\n", pair * 1e6, rd * 1e6);
    krb5_free_creds(ctx, service);
    krb5_free_cred_contents(ctx, &tgt);
    krb5_cc_destroy(ctx, cc);
    krb5_free_principal(ctx, client);
    krb5_free_principal(ctx, server);
    krb5_kt_close(ctx, client_kt);
    krb5_kt_close(ctx, server_kt);
    krb5_free_context(ctx);
    return 0;
}
