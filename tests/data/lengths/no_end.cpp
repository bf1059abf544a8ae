// A body whose closing brace is not where the layout puts it.
static int no_end(int x)
{
    return x;
  }
