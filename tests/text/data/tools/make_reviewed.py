# Writes wc936_reviewed.txt: the rows of wc936.txt whose result the program now gives
# differently, with the reason per row, and checks each four-byte result against Python's
# own gb18030 codec. Usage: python3 make_reviewed.py OUTPUTS
# where OUTPUTS is what dump_vectors (built against src/text) prints for the vectors.
import os, sys
data=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
new_mb={}; new_wc={}
for l in open(sys.argv[1]):
    p=l.split()
    if p[0]=='mb': new_mb[p[1]]=p[2]
    else: new_wc[p[1]]=(p[2],p[3])
def st(s): return s.rstrip('*')
cnt={}
mbrows=[]
for l in open(data+'/mb936.txt'):
    if l.startswith('#') or not l.strip(): continue
    p=l.split()
    if new_mb[p[0]]!=p[1]:
        mbrows.append((p[0],p[1],new_mb[p[0]],'four-byte'))
wcrows=[]; bad=[]
for l in open(data+'/wc936.txt'):
    if l.startswith('#') or not l.strip(): continue
    p=l.split()
    n0,n2=new_wc[p[0]]
    if n0==st(p[1]) and n2==st(p[2]): continue
    units=[int(p[0][i:i+4],16) for i in range(0,len(p[0]),4)]
    s=bytes(sum([[u>>8,u&255] for u in units],[])).decode('utf-16-be','surrogatepass')
    if len(units)==1:
        ch=s
        g=ch.encode('gb18030').hex().upper()
        if len(g)==4: reason='moved'
        elif p[3].endswith('*') and p[1].endswith('*'): reason='unmapped'
        elif p[3].endswith('*'): reason='best-fit'
        elif 0xFFE9<=units[0]<=0xFFEE: reason='unmapped'
        else: reason='??'
        if reason in('unmapped','best-fit') and (n0!=g or n2!=g): bad.append((p[0],n0,g))
    else:
        try:
            s.encode('utf-8'); sup=any(0xD800<=u<=0xDBFF for u in units)
        except UnicodeEncodeError: sup=False
        reason='supplementary' if sup else 'composite'
    wcrows.append((p[0],st(p[1]),st(p[2]),n0,n2,reason))
    cnt[reason]=cnt.get(reason,0)+1
print(cnt, 'decoding rows changed:', len(mbrows), 'disagreeing with python:', bad)
for r in wcrows:
    if r[5] in ('moved','supplementary','composite','??'): print(r)
if mbrows or bad or '??' in cnt: sys.exit(1)
with open(data+'/wc936_reviewed.txt','w') as f:
    f.write('# Rows of wc936.txt whose result differs from the platform by the every-character rule.\n')
    f.write('# IN PLATFORM_flags0 PLATFORM_0x200 NOW_flags0 NOW_0x200 REASON (see README.md)\n')
    for r in wcrows: f.write(' '.join(r)+'\n')
