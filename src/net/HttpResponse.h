#pragma once

#include <QString>

// What a caller gets back from a request the server answered below status 500.
struct HttpResponse
{
    int statusCode = 0;
    QString reasonPhrase;
    QString body;
};
