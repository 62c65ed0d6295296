#!/usr/bin/env bash
# Lists the appliance's absolute places that the code names, one a line, read from the C++ sources
# (base/, host/, catalogue/ and the programs) at each run, so the list follows the code, never a copy.
# A place is a path constant (macros expanded) or an absolute literal given as a path; a literal that
# a number is appended to ("/volume" + N) gives a pattern ("/volume[0-9]*"). The trees that the
# path root never moves (/dev, /bin, /usr/bin, /proc, /sys, read from base/root_path.cpp) are left out.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mapfile -t sources < <(find base host catalogue web transfer tools smart smartapps \( -name "*.h" -o -name "*.cpp" \) 2>/dev/null | sort)
exec perl -e '
use strict;
use warnings;

my (%macro, @literals, %numbered, @never);
for my $file (@ARGV) {
    open(my $in, "<", $file) or die "$file: $!";
    my $text = do { local $/; <$in> };
    close $in;
    $text =~ s{/\*.*?\*/}{}gs;
    my @lines = map { s{(^|\s)//.*$}{}r } split /\n/, $text;
    if ($file eq "base/root_path.cpp") {
        my $body = join("\n", @lines);
        if ($body =~ /never_rooted\(.*?\{(.*?)\n\}/s) {
            push @never, $1 =~ /"(\/[^"]*)"/g;
        }
    }
    for my $line (@lines) {
        if ($line =~ /^\s*#\s*define\s+(\w+)\s+((?:\w+\s*)?"[^"]*")\s*$/) {
            $macro{$1} = $2;
            next;
        }
        # An absolute literal, with the macro it is joined to; not one appended to a runtime value.
        while ($line =~ /(?<!\+)(?<!\+\s)((?:\b[A-Z][A-Z0-9_]*\s+)?)"(\/[^"]*)"(\s*\+\s*std::to_string)?/g) {
            my ($prefix, $literal, $number) = ($1, $2, $3);
            $prefix =~ s/\s+$//;
            push @literals, $prefix eq "" ? "\"$literal\"" : "$prefix \"$literal\"";
            $numbered{$literal =~ s{/+$}{}r} = 1 if $number;
        }
    }
}

sub expand {
    my ($value, $depth) = @_;
    return undef if $depth > 8;
    return $1 if $value =~ /^"(.*)"$/;
    return undef unless $value =~ /^(\w+)\s*"(.*)"$/ && exists $macro{$1};
    my ($name, $tail) = ($1, $2);
    my $head = expand($macro{$name}, $depth + 1);
    return defined $head ? $head . $tail : undef;
}

sub rooted { my ($path) = @_; return !grep { $path eq $_ || index($path, "$_/") == 0 } @never; }

my %places;
for my $value (values(%macro), @literals) {
    my $path = expand($value, 0);
    next unless defined $path && $path =~ m{^/[^/]};
    $path =~ s{[%<].*$}{};    # a format or a placeholder ends the fixed part
    $path =~ s{/+$}{};
    next if $path eq "" || !rooted($path);
    $places{$numbered{$path} ? "$path\[0-9]*" : $path} = 1;
}
print "$_\n" for sort keys %places;
' "${sources[@]}"
