#pragma once

#include <QByteArray>

// The one request the lookup may send, byte for byte: these headers, in this order, and no others.
inline QByteArray expectedRequest(quint16 port, const QByteArray& path = "/vexo.json") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
}
