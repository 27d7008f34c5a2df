# help2man makes each row of the button table a tagged paragraph: one wide enough for the
# longest name keeps every row on one line, and no space between the rows keeps them together
# as a table, with the spacing given back after the last one.
/^\.TP$/{
N
s/^\.TP\nBtn_/.TP 10\nBtn_/
/\nBtn_11$/{
n
s/$/\n.PD 0/
}
/\nBtn_CL03$/{
n
s/$/\n.PD/
}
}
