// SPDX-License-Identifier: MIT
/* An XML document parsed into a tree, walked, changed and written back: prints each element
 * with its depth, namespace, attributes and text; then marks every book element with a new
 * attribute, raises its price by a tenth, and writes the document out again, declaring its
 * namespaces (their prefixes become ns1, ns2, ... after their place in the document's table).
 *
 *   xml_rewrite FILE */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kel_util.h"

static int fail(const char *what, kel_status_t rv) {
    char text[256];
    fprintf(stderr, "xml_rewrite: %s: %s\n", what, kel_strerror(rv, text, sizeof text));
    return 1;
}

/* The text of a list of pieces, joined, with white space at its ends left out. */
static const char *joined(kel_pool_t *pool, const kel_text_header *hdr) {
    char *all = kel_pstrdup(pool, "");
    for (const kel_text *t = hdr->first; t != NULL; t = t->next)
        all = kel_pstrcat(pool, all, t->text, (char *)NULL);
    while (*all == ' ' || *all == '\n' || *all == '\t') ++all;
    size_t n = strlen(all);
    while (n > 0 && (all[n - 1] == ' ' || all[n - 1] == '\n' || all[n - 1] == '\t'))
        all[--n] = '\0';
    return all;
}

/* Prints elem and everything below it, one element a line. The walk needs no recursion: each
 * element knows its first child, its next sibling and its parent. */
static void walk(kel_pool_t *pool, const kel_xml_doc *doc) {
    int depth = 0;
    const kel_xml_elem *e = doc->root;
    while (e != NULL) {
        printf("%*s%s", 2 * depth, "", e->name);
        if (e->ns != KEL_XML_NO_NS)
            printf(" {%s}", KEL_ARRAY_IDX(doc->namespaces, e->ns, const char *));
        /* Attributes come in the reverse of their order in the document. */
        for (const kel_xml_attr *a = e->attr; a != NULL; a = a->next)
            printf(" %s=\"%s\"", a->name, a->value);
        if (e->lang != NULL && (e->parent == NULL || e->lang != e->parent->lang))
            printf(" lang=%s", e->lang);
        const char *text = joined(pool, &e->leading_text);
        if (*text) printf(": %s", text);
        printf("\n");

        if (e->first_child != NULL) {
            e = e->first_child;
            ++depth;
            continue;
        }
        while (e != NULL && e->next == NULL) {
            e = e->parent;
            --depth;
        }
        if (e != NULL) e = e->next;
    }
}

/* Adds sale="yes" to every book and raises its price by a tenth. */
static void rewrite(kel_pool_t *pool, kel_xml_elem *catalog) {
    for (kel_xml_elem *book = catalog->first_child; book != NULL; book = book->next) {
        if (strcmp(book->name, "book") != 0) continue;
        for (kel_xml_attr *a = book->attr; a != NULL; a = a->next) {
            if (strcmp(a->name, "price") == 0)
                a->value = kel_psprintf(pool, "%.2f", atof(a->value) * 1.1);
        }
        kel_xml_attr *sale = kel_pcalloc(pool, sizeof *sale);
        sale->name = "sale";
        sale->ns = KEL_XML_NO_NS;
        sale->value = "yes";
        sale->next = book->attr;
        book->attr = sale;
    }
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: xml_rewrite FILE\n");
        return 2;
    }
    kel_pool_t *pool;
    kel_status_t rv = kel_pool_create(&pool, NULL);
    if (rv != KEL_SUCCESS) return fail("making a pool", rv);

    kel_file_t *file;
    kel_xml_parser *parser = NULL;
    kel_xml_doc *doc = NULL;
    rv = kel_file_open(&file, argv[1], KEL_FOPEN_READ, KEL_FPROT_OS_DEFAULT, pool);
    if (rv == KEL_SUCCESS) rv = kel_xml_parse_file(pool, &parser, &doc, file, 8192);
    if (rv != KEL_SUCCESS) {
        char text[256];
        if (parser != NULL) /* the parser says what is wrong with the document */
            fprintf(stderr, "xml_rewrite: %s: %s\n", argv[1],
                    kel_xml_parser_geterror(parser, text, sizeof text));
        else
            fail(argv[1], rv);
        kel_pool_destroy(pool);
        return 1;
    }
    printf("namespaces: %d (index 0 is always DAV:)\n", doc->namespaces->nelts);
    walk(pool, doc);

    rewrite(pool, doc->root);
    kel_xml_quote_elem(pool, doc->root); /* escape text and values before writing */
    const char *out;
    kel_xml_to_text(pool, doc->root, KEL_XML_TEXT_FULL_NS_LANG, doc->namespaces, NULL, &out, NULL);
    printf("rewritten:\n%s\n", out);
    kel_pool_destroy(pool);
    return 0;
}
