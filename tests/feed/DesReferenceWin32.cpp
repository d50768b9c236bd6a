/*
 * Reports no reference DES, and its encipher call leaves blocks unchanged.
 */
#include "DesReference.h"

namespace feedtest {

bool HaveReferenceDes()
{
    return false;
}

void ReferenceDesEncipher(const unsigned char (&)[8], std::string&)
{
}

} // namespace feedtest
