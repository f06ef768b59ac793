#include "kit/app.hpp"
int main(){}
