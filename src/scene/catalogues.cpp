/*
 * Embeds both catalogue texts at compile time; the returned pointers stay valid until exit.
 */
#include "scene/data_source_desc.h"

const char* NextzenCatalogueText()
{
    static const char text[] =
#include "scene/nextzen_catalogue.inc"
        ;
    return text;
}

const char* StreetsCatalogueText()
{
    static const char text[] =
#include "scene/streets_catalogue.inc"
        ;
    return text;
}
